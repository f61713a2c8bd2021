// Libraries through dlopen. The executable carries a run path of $ORIGIN (as DT_RPATH,
// which also applies to dlopen), so a library beside it is found before the system's.
#include <dlfcn.h>

#include <string>

#include "speech/dynamic_library.h"

namespace ta {

namespace {

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::load(std::string_view file_name) {
  const std::string name(file_name);
  ::dlerror();
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(LibraryError{LibraryError::Step::load, std::nullopt, last_dl_error()});
  return DynamicLibrary(handle);
}

std::expected<void*, LibraryError> DynamicLibrary::resolve(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(LibraryError{LibraryError::Step::bad_name, std::nullopt, {}});
  }
  const std::string terminated(name);
  ::dlerror();
  void* address = ::dlsym(handle_, terminated.c_str());
  // A function's address is never null, so null is a failure even when dlerror is quiet.
  if (address == nullptr) {
    return std::unexpected(LibraryError{LibraryError::Step::resolve, std::nullopt, last_dl_error()});
  }
  return address;
}

void DynamicLibrary::release() noexcept {
  if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace ta
