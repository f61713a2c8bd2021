#include "bridge/log_follower.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "text/utf8.h"

namespace ta {

namespace {
// The least room worth a read.
constexpr std::size_t MIN_ROOM = 64;

const char* find_byte(const char* begin, const char* end, char byte) {
  return static_cast<const char*>(std::memchr(begin, byte, static_cast<std::size_t>(end - begin)));
}

const char* find_last_byte(const char* begin, const char* end, char byte) {
  while (end > begin) {
    if (*--end == byte) return end;
  }
  return nullptr;
}
}  // namespace

LineBatch::iterator::iterator(std::string_view text, std::size_t longest_line)
    : next_(text.data()), end_(text.data() + text.size()), longest_line_(longest_line) {
  advance();
}

void LineBatch::iterator::advance() {
  while (next_ != end_) {
    const char* const start = next_;
    const char* const lf = find_byte(start, end_, '\n');
    next_ = lf + 1;
    if (static_cast<std::size_t>(lf - start) > longest_line_) continue;
    const char* stop = lf;
    while (stop > start && stop[-1] == '\r') --stop;
    if (stop > start) {
      line_ = std::string_view(start, static_cast<std::size_t>(stop - start));
      return;
    }
  }
  line_ = {};
}

std::vector<std::string> LineBatch::to_vector() const {
  std::vector<std::string> lines;
  for (const std::string_view line : *this) lines.emplace_back(line);
  return lines;
}

namespace {

struct ChunkRead {
  std::size_t bytes;  // appended to the pending text, not yet checked
  bool reached_end;
};

// Reads from the current position into the end of `pending`, until the end of the file
// or until `budget` bytes, whichever comes first. Room is made as it is needed, never
// for more than the budget.
std::expected<ChunkRead, PollError> read_chunk(ReadableFile& file, std::size_t expected_bytes, std::size_t budget,
                                               std::string& pending) {
  const std::size_t start = pending.size();
  // Room for more than a string can ever hold cannot be had: a piece too large for this
  // machine (a budget beyond its address space) is given up without asking for it.
  const std::size_t wanted = std::min(expected_bytes, budget);
  if (wanted > pending.max_size() - start - MIN_ROOM) return std::unexpected(PollError{PollStep::out_of_memory, {}});
  pending.reserve(start + wanted + MIN_ROOM);
  for (;;) {
    const std::size_t filled = pending.size() - start;
    if (filled >= budget) return ChunkRead{filled, false};
    if (pending.capacity() - pending.size() < MIN_ROOM) {
      pending.reserve(std::min(std::max(pending.capacity() * 2, pending.size() + MIN_ROOM), start + budget));
    }
    const std::size_t room = std::min(budget - filled, pending.capacity() - pending.size());
    const std::size_t before = pending.size();
    std::expected<std::size_t, SystemError> got;
    pending.resize_and_overwrite(before + room, [&](char* data, std::size_t) noexcept {
      got = file.read(std::span<char>(data + before, room));
      return before + (got ? *got : 0);
    });
    if (!got) {
      pending.resize(start);
      return std::unexpected(PollError{PollStep::read, got.error()});
    }
    if (*got == 0) return ChunkRead{filled, true};
  }
}

// Turns the bytes from `raw` on in `pending` into text in place: well-formed UTF-8 stays
// as it is, only a stretch holding ill-formed bytes is copied out and decoded back in.
// A character cut off by the end is taken out again; returns its length, so that the
// next poll reads it again together with the bytes that complete it.
std::size_t decode_in_place(std::string& pending, std::size_t raw) {
  const std::string_view unchecked(pending.data() + raw, pending.size() - raw);
  const std::size_t good = well_formed_prefix(unchecked);
  if (good == unchecked.size()) return 0;
  const std::string ill_formed(unchecked.substr(good));
  pending.resize(raw + good);
  const std::size_t used = decode_utf8_prefix(ill_formed, pending);
  return ill_formed.size() - used;
}

// The state after a piece that cannot be held: it is skipped, and the line it belongs
// to is dropped, so that the next poll goes on after it instead of failing on it again.
PollError give_up_piece(LogFollower& follower, std::uint64_t piece) {
  // Both buffers are given back, since memory is what ran out; nothing here allocates.
  std::string().swap(follower.pending_bytes);
  std::string().swap(follower.delivered_text);
  follower.skipping_long_line = true;
  follower.read_offset += piece;
  return PollError{PollStep::out_of_memory, {}};
}

}  // namespace

std::expected<LineBatch, PollError> poll_new_lines(Platform& platform, const std::filesystem::path& path,
                                                   LogFollower& follower, const FollowerLimits& limits) {
  // Asked by path first: a pass that finds nothing new holds no handle on the log, so
  // the writer may replace or delete it at that moment.
  const auto status = platform.file_status(path);
  if (!status) return std::unexpected(PollError{PollStep::open, status.error()});
  // A FIFO, a device or a folder is never read: opening one may block or take a
  // writer's data away from its reader.
  if (!status->regular) return std::unexpected(PollError{PollStep::not_regular, {}});
  if (status->size == follower.read_offset) return LineBatch{};

  auto file = platform.open_for_reading(path);
  if (!file) return std::unexpected(PollError{PollStep::open, file.error()});
  auto size = (*file)->size();
  if (!size) return std::unexpected(PollError{PollStep::size, size.error()});
  if (*size < follower.read_offset) {
    // Truncated or replaced by something shorter: start again from its first byte.
    follower.read_offset = 0;
    follower.pending_bytes.clear();
    follower.skipping_long_line = false;
  }
  if (*size == follower.read_offset) return LineBatch{};
  if (auto moved = (*file)->seek(follower.read_offset); !moved) {
    return std::unexpected(PollError{PollStep::seek, moved.error()});
  }

  std::string& pending = follower.pending_bytes;
  const std::size_t old_length = pending.size();
  const std::uint64_t expected_bytes = *size - follower.read_offset;
  try {
    const auto chunk = read_chunk(**file, static_cast<std::size_t>(std::min<std::uint64_t>(expected_bytes, SIZE_MAX)),
                                  limits.read_chunk, pending);
    if (!chunk && chunk.error().step == PollStep::out_of_memory) {
      return std::unexpected(give_up_piece(follower, std::min<std::uint64_t>(expected_bytes, limits.read_chunk)));
    }
    if (!chunk) return std::unexpected(chunk.error());
    std::uint64_t consumed = chunk->bytes;
    const std::size_t text_start = old_length;
    if (follower.skipping_long_line) {
      // The rest of a line too long to speak: everything up to its LF goes.
      const char* const begin = pending.data() + old_length;
      const char* const lf = find_byte(begin, pending.data() + pending.size(), '\n');
      const std::size_t skipped = lf == nullptr ? chunk->bytes : static_cast<std::size_t>(lf - begin) + 1;
      pending.erase(old_length, skipped);
      follower.skipping_long_line = lf == nullptr;
    }
    const std::size_t held = decode_in_place(pending, text_start);

    const char* const data = pending.data();
    const char* const last_lf = find_last_byte(data + text_start, data + pending.size(), '\n');
    LineBatch batch;
    if (last_lf != nullptr) {
      // The complete lines keep this buffer; the unfinished rest moves to the other one,
      // and the two trade places at every poll that completes a line.
      const std::size_t lines_length = static_cast<std::size_t>(last_lf - data) + 1;
      std::swap(follower.delivered_text, pending);
      pending.assign(follower.delivered_text, lines_length);
      follower.delivered_text.resize(lines_length);
      batch = LineBatch(follower.delivered_text, limits.longest_line, !chunk->reached_end);
    } else {
      batch = LineBatch({}, limits.longest_line, !chunk->reached_end);
    }
    if (pending.size() > limits.longest_line) {
      // Too long to speak: the rest of it, a cut-off character included, is skipped.
      pending.clear();
      follower.skipping_long_line = true;
    } else {
      consumed -= held;
    }
    follower.read_offset += consumed;
    return batch;
  } catch (const std::bad_alloc&) {
    return std::unexpected(give_up_piece(follower, std::min<std::uint64_t>(expected_bytes, limits.read_chunk)));
  } catch (const std::length_error&) {
    // More text than a string can hold: as out of memory as it gets.
    return std::unexpected(give_up_piece(follower, std::min<std::uint64_t>(expected_bytes, limits.read_chunk)));
  }
}

}  // namespace ta
