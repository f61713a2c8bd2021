// The process environment of Windows, for the platform's own units.
#pragma once

#include <string>

namespace ta {

// The value of the environment variable `name`; empty when it is unset or empty. The
// buffer grows to what Windows asks for (a value is at most 32767 characters), also
// when the value grows between two asks.
[[nodiscard]] std::wstring environment_variable(const wchar_t* name);

}  // namespace ta
