// Libraries through LoadLibraryExW. The working directory is taken out of the search
// at start-up (prepare_process), so a bare name is found beside the executable, in
// the system folders or on PATH.
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/library.h"
#include "platform/support_windows.h"
#include "text/utf8.h"

namespace ta {

namespace {

std::optional<std::int64_t> error_code(DWORD code) {
  if (code == 0) return std::nullopt;
  return static_cast<std::int64_t>(code);
}

}  // namespace

std::expected<LibraryHandle, LibraryError> load_library(std::string_view file_name) {
  std::vector<char16_t> wide_name;
  wide_name.reserve(file_name.size() + 1);
  append_utf16_lossy(file_name, wide_name);
  wide_name.push_back(u'\0');

  // No critical-error message box while the library is looked for.
  DWORD saved_mode = 0;
  const BOOL mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &saved_mode);

  HMODULE handle = ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide_name.data()), nullptr, 0);
  // Read before anything else can overwrite it.
  const DWORD load_error = handle == nullptr ? ::GetLastError() : 0;
  wide_name = {};

  if (mode_set && saved_mode != SEM_FAILCRITICALERRORS) ::SetThreadErrorMode(saved_mode, nullptr);

  if (handle == nullptr) return std::unexpected(LibraryError{LibraryError::Step::load, error_code(load_error), {}, {}});
  return static_cast<LibraryHandle>(handle);
}

std::expected<void*, LibraryError> resolve_symbol(LibraryHandle library, const char* name) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library), name);
  if (address == nullptr) {
    return std::unexpected(LibraryError{LibraryError::Step::resolve, error_code(::GetLastError()), {}, name});
  }
  return reinterpret_cast<void*>(address);
}

void free_library(LibraryHandle library) noexcept { ::FreeLibrary(static_cast<HMODULE>(library)); }

std::optional<std::filesystem::path> library_beside_executable(std::string_view file_name) {
  const auto executable = running_executable_path();
  if (!executable) return std::nullopt;
  std::vector<char16_t> wide_name;
  append_utf16_lossy(file_name, wide_name);
  auto path = executable->parent_path() / std::filesystem::path(std::u16string(wide_name.begin(), wide_name.end()));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace ta
