// The process environment of a POSIX system.
#pragma once

#include <optional>
#include <string>

namespace ta {

// The value of the environment variable `name`; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::string> environment_value(const char* name);
// The value of `name` when it is an absolute path, as an XDG base folder must be; a
// relative one counts as unset.
[[nodiscard]] std::optional<std::string> absolute_environment(const char* name);

}  // namespace ta
