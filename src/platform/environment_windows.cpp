#include "platform/environment_windows.h"

#include <windows.h>

#include "platform/support_windows.h"

namespace ta {

std::wstring environment_value(const wchar_t* name) {
  return grown_buffer_text(
             [name](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(name, buffer, size); })
      .value_or(std::wstring());
}

bool is_absolute_path(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && separator(path[2])) {
    return true;
  }
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

}  // namespace ta
