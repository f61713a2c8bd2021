// Follows the log file that the writer appends to, and turns what it appends into
// complete lines. The writer may append, truncate, rename or delete the file at any
// moment; the follower holds it open only during one poll, and not at all when
// nothing was appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ta {

// The most that one poll reads. A burst larger than this is taken in several polls,
// so that what the bridge holds never grows with the burst.
inline constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;
// The longest line that is spoken, in the log's bytes before its LF (CRs included),
// counted before ill-formed bytes are replaced. A longer line is dropped up to its LF;
// the lines after it are read as usual.
inline constexpr std::size_t LONGEST_LINE = std::size_t{1} << 20;

// How many of the last bytes read are kept and compared, on every poll that finds the
// size moved, with what the file holds just before the offset: the same file written
// anew in place, or another file in its place, is a new log unless it holds them there.
inline constexpr std::size_t LAST_BYTES_KEPT = 64;
// How much of the log's beginning a digest stands for. When another file takes the
// log's place, it is the log with more at its end only when it is longer than what was
// read and its first bytes, this many at most, have the same digest: all of what was
// read for a log up to this size, its beginning and its last bytes for a longer one.
// Reading them costs at most this much, once per file found in the log's place.
inline constexpr std::size_t COMPARED_PREFIX = std::size_t{8} << 20;

// A digest of a run of bytes, fed in any number of parts: the same bytes give the same
// value however they were cut. Not for an adversary; two different logs of one length
// share a value by accident about once in 2^64.
class ByteDigest {
 public:
  void add(std::string_view bytes);
  [[nodiscard]] std::uint64_t value() const;
  // How many bytes it stands for.
  [[nodiscard]] std::uint64_t length() const { return length_; }
  friend bool operator==(const ByteDigest&, const ByteDigest&) = default;

 private:
  std::uint64_t state_ = 0x6a09e667f3bcc908u;
  std::uint64_t carry_ = 0;  // the bytes of a word not yet whole, first byte lowest
  std::uint64_t length_ = 0;
};

struct FollowerLimits {
  std::size_t read_chunk = READ_CHUNK;  // at least 4, so that a character always fits
  std::size_t longest_line = LONGEST_LINE;
};

struct LogFollower {
  // Bytes of the file before this position have been consumed (or were there at start-up).
  std::uint64_t read_offset = 0;
  // Which file read_offset counts in, once known. Another file at the path is a new log,
  // read from its first byte, unless it is longer and holds what was read (see
  // COMPARED_PREFIX).
  std::optional<FileIdentity> identity;
  // The last bytes before read_offset, at most LAST_BYTES_KEPT of them.
  std::string last_bytes;
  // The digest of the log's first min(read_offset, COMPARED_PREFIX) bytes; none once
  // some of them could not be had (a chunk given up for want of memory, a start-up that
  // could not read them), and then another file in the log's place is a new log.
  std::optional<ByteDigest> prefix_digest = ByteDigest{};
  // The beginning of a line whose line feed has not arrived, as the log's bytes (not yet
  // checked as text): no LF, never longer than the longest line.
  std::string pending_bytes;
  // True while the rest of a line that grew past the longest line is skipped, up to
  // and including its LF.
  bool skipping_long_line = false;
  // The text of the lines of the last poll, which its LineBatch views; kept so that
  // polls reuse the memory instead of allocating anew.
  std::string delivered_text;
};

enum class PollStep { open, not_regular, size, seek, read, out_of_memory };

struct PollError {
  PollStep step;
  SystemError error;  // 0 for not_regular and out_of_memory
};

// The complete lines of one poll, in file order: well-formed UTF-8, ill-formed bytes
// each replaced by U+FFFD, without line ends, never empty, never longer than the longest
// line in the log's bytes (so at most three times that as text). A view into the follower's memory, valid until
// its next poll.
class LineBatch {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    reference operator*() const { return line_; }
    pointer operator->() const { return &line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      advance();
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.line_.data() == b.line_.data(); }

   private:
    friend class LineBatch;
    iterator(std::string_view text, std::size_t longest_line);
    void advance();
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    std::size_t longest_line_ = 0;
    std::string_view line_;
  };

  LineBatch() = default;
  // `text` is a run of whole lines, each ended by its LF.
  LineBatch(std::string_view text, std::size_t longest_line, bool more)
      : text_(text), longest_line_(longest_line), more_(more) {}

  [[nodiscard]] iterator begin() const { return iterator(text_, longest_line_); }
  [[nodiscard]] iterator end() const { return {}; }
  [[nodiscard]] bool empty() const { return begin() == end(); }
  // True when the poll stopped at its read limit, or found a new log in the old one's
  // place: the log already holds more, and the next poll takes it.
  [[nodiscard]] bool more() const { return more_; }
  [[nodiscard]] std::vector<std::string> to_vector() const;

 private:
  std::string_view text_;
  std::size_t longest_line_ = 0;
  bool more_ = false;
};

// Starts following the log at `path` from its end: what is there was meant for before
// the bridge ran. Its last bytes and the digest of its beginning are read, at most
// COMPARED_PREFIX bytes, so that a copy of it with more at its end is told from a new
// log. What is not a plain file yet is followed from its first byte.
void start_following(Platform& platform, const std::filesystem::path& path, LogFollower& follower);

// Reads what was appended to the log at `path` since the last poll, at most one read
// chunk of it, and returns the lines it completes. Whenever the size moved, the bytes
// just before the offset are compared with the last ones read (and, in another file,
// the log's beginning with its digest): a log that is not the one read so far is a new
// log, read from its first byte, so what is delivered always starts at a line start.
// On an error nothing is delivered and the state is as before, except that a new log
// found on the way still resets it, and that memory which cannot be had costs the chunk
// it was for: that chunk is skipped (and the line it cuts dropped), so that following
// goes on after it.
[[nodiscard]] std::expected<LineBatch, PollError> poll_new_lines(Platform& platform, const std::filesystem::path& path,
                                                                 LogFollower& follower,
                                                                 const FollowerLimits& limits = {});

}  // namespace ta
