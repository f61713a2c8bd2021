#include "speech/dynamic_library.h"

namespace ta {

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::load(std::string_view) {
  return std::unexpected(LibraryError{LibraryError::Step::load, std::nullopt, "not built yet"});
}

std::expected<void*, LibraryError> DynamicLibrary::resolve(std::string_view) const {
  return std::unexpected(LibraryError{LibraryError::Step::resolve, std::nullopt, "not built yet"});
}

void DynamicLibrary::release() noexcept {}

}  // namespace ta
