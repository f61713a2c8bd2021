// Libraries through dlopen. The executable carries a run path of $ORIGIN (as DT_RPATH,
// which also applies to dlopen), so a library beside it is found before the system's.
#include <dlfcn.h>

#include <string>

#include "platform/library.h"

namespace ta {

namespace {

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::expected<LibraryHandle, LoaderError> load_library(std::string_view file_name) {
  const std::string name(file_name);
  ::dlerror();
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(LoaderError{std::nullopt, last_dl_error()});
  return handle;
}

std::expected<void*, LoaderError> resolve_symbol(LibraryHandle library, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  // A function's address is never null, so null is a failure even when dlerror is quiet.
  if (address == nullptr) return std::unexpected(LoaderError{std::nullopt, last_dl_error()});
  return address;
}

void free_library(LibraryHandle library) noexcept { ::dlclose(library); }

}  // namespace ta
