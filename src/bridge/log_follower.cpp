#include "bridge/log_follower.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bridge/utf8.h"

namespace ta {

namespace {
// How much is read at once. A burst larger than this is read in several pieces, so
// memory stays near the size of the decoded text.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;
// Room for the undecoded tail of a character cut off between two pieces.
constexpr std::size_t MAX_CARRY = 3;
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
std::expected<std::uint64_t, PollError> read_to_end(ReadableFile& file, std::uint64_t expected_bytes,
                                                    std::string& pending) {
  const std::size_t chunk =
      static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, std::max<std::uint64_t>(expected_bytes, 64)));
  std::string buffer(chunk + MAX_CARRY, '\0');
  std::size_t carry = 0;
  std::uint64_t consumed = 0;
  for (;;) {
    auto got = file.read(std::span<char>(buffer.data() + carry, chunk));
    if (!got) return std::unexpected(PollError{PollStep::read, got.error()});
    if (*got == 0) break;
    const std::size_t available = carry + *got;
    const std::size_t used = decode_utf8_prefix(std::string_view(buffer.data(), available), pending);
    consumed += used;
    carry = available - used;
    std::memmove(buffer.data(), buffer.data() + used, carry);
  }
  return consumed;
}

}  // namespace

std::expected<LineBatch, PollError> poll_new_lines(Platform& platform, const std::filesystem::path& path,
                                                   LogFollower& follower) {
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
  }
  if (!consumed) {
    follower.pending_bytes.resize(old_length);
    return std::unexpected(consumed.error());
  }
  follower.read_offset += *consumed;
  return take_complete_lines(follower.pending_bytes, old_length);
}

}  // namespace ta
