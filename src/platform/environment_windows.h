// The process environment of Windows, for the platform's own units.
#pragma once

#include <string>
#include <string_view>

namespace ta {

// The value of the environment variable `name`. Empty when it is unset or empty.
[[nodiscard]] std::wstring environment_value(const wchar_t* name);

// An absolute Windows path: a drive letter and a separator, or a UNC path. A relative
// folder from the environment would mean the working directory.
[[nodiscard]] bool is_absolute_path(std::wstring_view path);

}  // namespace ta
