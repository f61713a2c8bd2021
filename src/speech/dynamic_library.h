// A screen reader library loaded at run time by its file name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/library.h"

namespace ta {

// LibraryError (platform/library.h) tells why a library could not be loaded or a
// function in it not be found.

// Owns one loaded library. Move-only; destroying it unloads the library (its result
// is not examined), after which every address resolved from it is invalid.
class DynamicLibrary {
 public:
  // Loads a library by bare file name ("Tolk.dll") through the system's usual search,
  // the executable's own folder first, never the working directory. No message box
  // is shown for a missing or broken file. Prints nothing.
  [[nodiscard]] static std::expected<DynamicLibrary, LibraryError> load(std::string_view file_name);

  // The address of the exported function `name` (ASCII, no terminator). A name that
  // holds a zero byte is refused without asking the system. The address is valid
  // while this library lives.
  [[nodiscard]] std::expected<void*, LibraryError> resolve(std::string_view name) const;

  // resolve(), as a pointer to a function of the type the library documents.
  template <class Function>
  [[nodiscard]] std::expected<Function*, LibraryError> resolve_function(std::string_view name) const {
    auto address = resolve(name);
    if (!address) return std::unexpected(address.error());
    return reinterpret_cast<Function*>(*address);
  }

  DynamicLibrary(DynamicLibrary&&) noexcept = default;
  DynamicLibrary& operator=(DynamicLibrary&&) noexcept = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() = default;

 private:
  explicit DynamicLibrary(LibraryHandle handle) : handle_(handle) {}
  OwnedLibrary handle_;
};

}  // namespace ta
