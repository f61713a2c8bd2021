#include "bridge/log_follower.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "text/utf8.h"

namespace ta {

namespace {
// The most that one read asks for.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;
// The least room worth a read.
constexpr std::size_t MIN_ROOM = 64;
}  // namespace

class LineSplitter {
 public:
  static LineBatch split(std::string& pending, std::size_t scan_from) {
    LineBatch batch;
    const char* const data = pending.data();
    std::size_t line_start = 0;
    std::size_t pos = scan_from;
    while (pos < pending.size()) {
      const void* found = std::memchr(data + pos, '\n', pending.size() - pos);
      if (found == nullptr) break;
      const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      if (batch.spans_.capacity() == 0) {
        // Room for lines of 32 bytes on average; the vector still grows past that.
        batch.spans_.reserve((pending.size() - pos) / 32 + 1);
      }
      std::size_t end = lf;
      while (end > line_start && data[end - 1] == '\r') --end;
      if (end > line_start) batch.spans_.push_back({line_start, end - line_start});
      line_start = lf + 1;
      pos = line_start;
    }
    if (line_start == 0) return batch;
    // The complete lines keep the buffer; only the unfinished rest is copied out.
    std::string rest(pending, line_start);
    batch.text_ = std::move(pending);
    pending = std::move(rest);
    return batch;
  }
};

std::vector<std::string> LineBatch::to_vector() const {
  std::vector<std::string> lines;
  lines.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) lines.emplace_back((*this)[i]);
  return lines;
}

LineBatch take_complete_lines(std::string& pending, std::size_t scan_from) {
  return LineSplitter::split(pending, scan_from);
}

namespace {

// Reads from the current position to the end of the file, decoding into `pending`.
// Returns the number of bytes consumed; a character cut off at the end of the file
// is not consumed, so that the next poll reads it again with the bytes that complete it.
//
// The bytes are read straight into the end of `pending` and checked there, since text
// that is already well-formed stays as it is; only a piece holding ill-formed bytes is
// copied out and decoded back in. From `raw` on, `pending` holds bytes not yet checked.
std::expected<std::uint64_t, PollError> read_to_end(ReadableFile& file, std::uint64_t expected_bytes,
                                                    std::string& pending) {
  const std::size_t chunk =
      static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, std::max<std::uint64_t>(expected_bytes, 64)));
  // The text is about as long as the bytes: room for all of it at once spares the
  // copies and fresh pages of growing a burst's text step by step.
  // (Only a hint: a size beyond what a string can hold is left to the growth below.)
  if (expected_bytes < pending.max_size() - pending.size() - MIN_ROOM) {
    pending.reserve(pending.size() + static_cast<std::size_t>(expected_bytes) + MIN_ROOM);
  }
  std::size_t raw = pending.size();
  std::uint64_t total = 0;
  std::string ill_formed;
  for (;;) {
    const std::size_t filled = pending.size();
    // The read that finds the end of the file needs only a little room; more is made
    // only for bytes beyond the size the file had, appended while it is read.
    if (pending.capacity() - filled < MIN_ROOM) {
      pending.reserve(std::min(std::max(filled + chunk, 2 * pending.capacity()), pending.max_size()));
    }
    const std::size_t room = std::min(chunk, pending.capacity() - filled);
    std::expected<std::size_t, SystemError> got;
    pending.resize_and_overwrite(filled + room, [&](char* data, std::size_t) noexcept {
      got = file.read(std::span<char>(data + filled, room));
      return filled + (got ? *got : 0);
    });
    if (!got) return std::unexpected(PollError{PollStep::read, got.error()});
    if (*got == 0) break;
    total += *got;
    const std::string_view unchecked(pending.data() + raw, pending.size() - raw);
    const std::size_t good = well_formed_prefix(unchecked);
    if (good == unchecked.size()) {
      raw = pending.size();
      continue;
    }
    ill_formed.assign(unchecked.substr(good));
    pending.resize(raw + good);
    const std::size_t used = decode_utf8_prefix(ill_formed, pending);
    raw = pending.size();
    // What is left is a character cut off by the end of the bytes read so far.
    pending.append(ill_formed, used);
  }
  const std::size_t carried = pending.size() - raw;
  pending.resize(raw);
  return total - carried;
}
}  // namespace

std::expected<LineBatch, PollError> poll_new_lines(Platform& platform, const std::filesystem::path& path,
                                                   LogFollower& follower) {
  // Asked by path first: a pass that finds nothing new holds no handle on the log, so
  // the writer may replace or delete it at that moment.
  const auto status = platform.file_status(path);
  if (!status) return std::unexpected(PollError{PollStep::open, status.error()});
  if (status->size == follower.read_offset) return LineBatch{};
  auto file = platform.open_for_reading(path);
  if (!file) return std::unexpected(PollError{PollStep::open, file.error()});
  auto size = (*file)->size();
  if (!size) return std::unexpected(PollError{PollStep::size, size.error()});
  if (*size < follower.read_offset) {
    // Truncated or replaced by something shorter: start again from its first byte.
    follower.read_offset = 0;
    follower.pending_bytes.clear();
  }
  if (*size == follower.read_offset) return LineBatch{};
  if (auto moved = (*file)->seek(follower.read_offset); !moved) {
    return std::unexpected(PollError{PollStep::seek, moved.error()});
  }
  const std::size_t old_length = follower.pending_bytes.size();
  std::expected<std::uint64_t, PollError> consumed;
  try {
    consumed = read_to_end(**file, *size - follower.read_offset, follower.pending_bytes);
  } catch (const std::bad_alloc&) {
    consumed = std::unexpected(PollError{PollStep::out_of_memory, {}});
  } catch (const std::length_error&) {
    // More text than a string can hold: as out of memory as it gets.
    consumed = std::unexpected(PollError{PollStep::out_of_memory, {}});
  }
  if (!consumed) {
    follower.pending_bytes.resize(old_length);
    return std::unexpected(consumed.error());
  }
  follower.read_offset += *consumed;
  return take_complete_lines(follower.pending_bytes, old_length);
}

}  // namespace ta
