// Libraries loaded at run time through the system's loader: load by file name,
// find an exported symbol, free. What the loader said of a failure is handed back
// as it was said.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned.h"

namespace ta {

// A loaded library as the system knows it; never null once loaded.
using LibraryHandle = void*;

// Why a library could not be loaded or a function in it not be found.
struct LibraryError {
  enum class Step {
    load,      // the library could not be loaded
    resolve,   // the library does not export the function
    bad_name,  // the function's name holds a zero byte; the system was not asked
  };
  Step step = Step::load;
  // The Windows error code (GetLastError), absent when it was 0 and on POSIX.
  std::optional<std::int64_t> code;
  // What the POSIX loader said (dlerror), empty on Windows.
  std::string message;
  // The function looked for, when resolving failed; empty for a failed load.
  std::string function;
};

// Loads a library by bare file name (UTF-8) through the system's usual search, the
// executable's own folder first, never the working directory. No message box is shown
// for a missing or broken file, and the thread's error mode is left as it was.
[[nodiscard]] std::expected<LibraryHandle, LibraryError> load_library(std::string_view file_name);

// The address of the exported symbol `name` (NUL-terminated ASCII) in `library`.
[[nodiscard]] std::expected<void*, LibraryError> resolve_symbol(LibraryHandle library, const char* name);

// Unloads `library`; the loader's answer is not examined.
void free_library(LibraryHandle library) noexcept;

// A loaded library; closing it unloads the library.
struct LibraryTraits {
  using Value = LibraryHandle;
  static constexpr LibraryHandle none() { return nullptr; }
  static bool valid(LibraryHandle library) { return library != nullptr; }
  static void close(LibraryHandle library) { free_library(library); }
};
using OwnedLibrary = Owned<LibraryTraits>;

// The file `file_name` (a bare name) beside the executable, where the loader looks
// first, when there is one; nothing when it is not there or the executable's folder
// cannot be had.
[[nodiscard]] std::optional<std::filesystem::path> library_beside_executable(std::string_view file_name);

}  // namespace ta
