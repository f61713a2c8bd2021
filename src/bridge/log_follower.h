// Follows the log file that the writer appends to, and turns what it appends into
// complete lines. The writer may append, truncate, rename or delete the file at any
// moment; the follower holds it open only during one poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ta {

struct LogFollower {
  // Bytes of the file before this position have been consumed (or were there at start-up).
  std::uint64_t read_offset = 0;
  // The beginning of a line whose line feed has not arrived; well-formed UTF-8, no LF.
  std::string pending_bytes;
};

enum class PollStep { open, size, seek, read, out_of_memory };

struct PollError {
  PollStep step;
  SystemError error;  // 0 for out_of_memory
};

// The complete lines of one poll, in file order: UTF-8, without line ends, never empty.
// They share one buffer, so a burst of a million lines costs one allocation.
class LineBatch {
 public:
  [[nodiscard]] std::size_t size() const { return spans_.size(); }
  [[nodiscard]] bool empty() const { return spans_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    return std::string_view(text_).substr(spans_[i].offset, spans_[i].length);
  }
  [[nodiscard]] std::vector<std::string> to_vector() const;

 private:
  friend class LineSplitter;
  struct Span {
    std::size_t offset;
    std::size_t length;
  };
  std::string text_;
  std::vector<Span> spans_;
};

// Moves the complete lines out of `pending` into a batch. `pending` must hold no LF
// before `scan_from`. Only LF ends a line; the CRs right before it are dropped, and so
// is a line left empty.
[[nodiscard]] LineBatch take_complete_lines(std::string& pending, std::size_t scan_from);

// Reads what was appended to the log at `path` since the last poll and returns the
// lines it completes. On an error nothing is delivered and the state is as before,
// except that a truncation found by the size check still resets it.
[[nodiscard]] std::expected<LineBatch, PollError> poll_new_lines(Platform& platform, const std::filesystem::path& path,
                                                                 LogFollower& follower);

}  // namespace ta
