#include "platform/environment_posix.h"

#include <cstdlib>

namespace ta {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> absolute_environment(const char* name) {
  auto value = environment_value(name);
  if (value && !value->starts_with('/')) return std::nullopt;
  return value;
}

}  // namespace ta
