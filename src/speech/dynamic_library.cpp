// DynamicLibrary over the platform's loader.
#include "speech/dynamic_library.h"

#include <string>

namespace ta {

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::load(std::string_view file_name) {
  auto handle = load_library(file_name);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return DynamicLibrary(*handle);
}

std::expected<void*, LibraryError> DynamicLibrary::resolve(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(LibraryError{LibraryError::Step::bad_name, std::nullopt, {}, std::string(name)});
  }
  const std::string terminated(name);
  auto address = resolve_symbol(handle_.get(), terminated.c_str());
  if (!address) return std::unexpected(std::move(address.error()));
  return *address;
}

}  // namespace ta
