// Libraries through LoadLibraryExW. The working directory is taken out of the search
// at start-up (prepare_process), so a bare name is found beside the executable, in
// the system folders or on PATH.
#include <windows.h>

#include <string>

#include "speech/dynamic_library.h"
#include "speech/wide_text.h"

namespace ta {

namespace {

std::optional<std::int64_t> error_code(DWORD code) {
  if (code == 0) return std::nullopt;
  return static_cast<std::int64_t>(code);
}

}  // namespace

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::load(std::string_view file_name) {
  std::vector<char16_t> wide_name = to_wide_nul(file_name);

  // No critical-error message box while the library is looked for.
  DWORD saved_mode = 0;
  const BOOL mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &saved_mode);

  HMODULE handle = ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide_name.data()), nullptr, 0);
  // Read before anything else can overwrite it.
  const DWORD load_error = handle == nullptr ? ::GetLastError() : 0;
  wide_name = {};

  if (mode_set && saved_mode != SEM_FAILCRITICALERRORS) ::SetThreadErrorMode(saved_mode, nullptr);

  if (handle == nullptr) return std::unexpected(LibraryError{LibraryError::Step::load, error_code(load_error), {}});
  return DynamicLibrary(handle);
}

std::expected<void*, LibraryError> DynamicLibrary::resolve(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(LibraryError{LibraryError::Step::bad_name, std::nullopt, {}});
  }
  const std::string terminated(name);
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), terminated.c_str());
  if (address == nullptr) {
    return std::unexpected(LibraryError{LibraryError::Step::resolve, error_code(::GetLastError()), {}});
  }
  return reinterpret_cast<void*>(address);
}

void DynamicLibrary::release() noexcept {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace ta
