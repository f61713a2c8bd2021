// Telling the player why a screen reader's library that is present cannot be used:
// one console line per reason, each said once for the life of the bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/library.h"

namespace ta {

// The width in bits (32 or 64) of the program a library file was built for, read from
// the start of the file: a Windows image (its machine field) or an ELF file (its
// class). Nothing for anything else or a header that is cut short.
[[nodiscard]] std::optional<int> binary_width(std::span<const unsigned char> header);

// The width of the library file at `path`. Reads at most a few kilobytes; nothing when
// the file cannot be read or is no library.
[[nodiscard]] std::optional<int> library_file_width(const std::filesystem::path& path);

// The width of this program.
inline constexpr int BRIDGE_WIDTH = static_cast<int>(sizeof(void*) * 8);

// The console line for a library that the loader refused. `file_width` is the width
// of the file the loader found, when it could be read.
[[nodiscard]] std::string load_failure_line(std::string_view file_name, const LibraryError& error,
                                            std::optional<int> file_width);

// The console line for a library that loaded but lacks a function it needs.
[[nodiscard]] std::string missing_function_line(std::string_view file_name);

// The console line for NVDA running while none of its controller libraries is beside
// the bridge.
[[nodiscard]] std::string nvda_without_library_line();

// The console line for JAWS running while its automation object cannot be created.
[[nodiscard]] std::string jaws_without_object_line();

// Keeps the lines the probes report, hands each one out once and forgets the rest. It
// remembers the last MOST_REMEMBERED lines it handed out; reasons are few (a handful of
// file names, a few reasons each), so a line is said again only after that many others.
// The probes add from the readers' threads while the main loop takes: it locks.
class ReaderNotices {
 public:
  static constexpr std::size_t MOST_REMEMBERED = 32;

  // Takes `line` unless it was handed out or taken before.
  void add(std::string line);
  // The lines taken since the last call, in the order they came.
  [[nodiscard]] std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::deque<std::string> said_;
  std::vector<std::string> fresh_;
};

// What one reader's probe learned of its library names, for ReaderNotices: a reader
// that merely does not run is no reason, and neither is a name that failed when
// another name of the same reader loaded.
class ReaderFindings {
 public:
  // The name could not be loaded: absent (nothing is said) or present but refused.
  void load_failed(std::string_view file_name, const LibraryError& error);
  // The name loaded but lacks a required function.
  void function_missing(std::string_view file_name);
  // The name loaded with every function it needs (whether or not its reader runs).
  void usable() { loaded_ = usable_ = true; }

  // No name of the reader was present at all.
  [[nodiscard]] bool none_present() const { return !loaded_ && load_lines_.empty(); }
  // Passes on what is worth saying.
  void report(ReaderNotices& notices) const;

 private:
  bool loaded_ = false;
  bool usable_ = false;
  std::vector<std::string> load_lines_;
  std::vector<std::string> function_lines_;
};

}  // namespace ta
