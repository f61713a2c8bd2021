// Libraries loaded at run time through the system's loader: load by file name,
// find an exported symbol, free. What the loader said of a failure is handed back
// as it was said.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ta {

// A loaded library as the system knows it; never null once loaded.
using LibraryHandle = void*;

// Why the loader refused.
struct LoaderError {
  // The Windows error code (GetLastError), absent when it was 0 and on POSIX.
  std::optional<std::int64_t> code;
  // What the POSIX loader said (dlerror), empty on Windows.
  std::string message;
};

// Loads a library by bare file name (UTF-8) through the system's usual search, the
// executable's own folder first, never the working directory. No message box is shown
// for a missing or broken file, and the thread's error mode is left as it was.
[[nodiscard]] std::expected<LibraryHandle, LoaderError> load_library(std::string_view file_name);

// The address of the exported symbol `name` (NUL-terminated ASCII) in `library`.
[[nodiscard]] std::expected<void*, LoaderError> resolve_symbol(LibraryHandle library, const char* name);

// Unloads `library`; the loader's answer is not examined.
void free_library(LibraryHandle library) noexcept;

}  // namespace ta
