// The process environment of Windows, for the platform's own units.
#pragma once

#include <string>
#include <string_view>

namespace ta {

// The value of the environment variable `name`; empty when it is unset or empty. The
// buffer grows to what Windows asks for (a value is at most 32767 characters), also
// when the value grows between two asks.
[[nodiscard]] std::wstring environment_value(const wchar_t* name);

// An absolute Windows path: a drive letter and a separator, or a UNC path. A relative
// folder from the environment would mean the working directory.
[[nodiscard]] bool is_absolute_path(std::wstring_view path);

}  // namespace ta
