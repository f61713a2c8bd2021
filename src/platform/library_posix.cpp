// Libraries through dlopen. The executable carries a run path of $ORIGIN (as DT_RPATH,
// which also applies to dlopen), so a library beside it is found before the system's.
#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

#include <string>

#include "platform/library.h"

namespace ta {

namespace {

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::expected<LibraryHandle, LibraryError> load_library(std::string_view file_name) {
  const std::string name(file_name);
  ::dlerror();
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(LibraryError{LibraryError::Step::load, std::nullopt, last_dl_error(), {}});
  }
  return handle;
}

std::expected<void*, LibraryError> resolve_symbol(LibraryHandle library, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  // A function's address is never null, so null is a failure even when dlerror is quiet.
  if (address == nullptr) {
    return std::unexpected(LibraryError{LibraryError::Step::resolve, std::nullopt, last_dl_error(), name});
  }
  return address;
}

void free_library(LibraryHandle library) noexcept { ::dlclose(library); }

std::optional<std::filesystem::path> library_beside_executable(std::string_view file_name) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  auto path = executable.parent_path() / std::filesystem::path(std::string(file_name));
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace ta
