#include "bridge/log_follower.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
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

namespace {
// Each word is mixed into the state by a step that can be undone, so that two runs that
// differ in one word never meet.
std::uint64_t mix(std::uint64_t state, std::uint64_t word) {
  state = (state ^ word) * 0x9e3779b97f4a7c15u;
  return state ^ (state >> 29);
}
constexpr std::size_t WORD = sizeof(std::uint64_t);
}  // namespace

void ByteDigest::add(std::string_view bytes) {
  // Whole words at once; the bytes of one cut by the end of a part wait in carry_, laid
  // out as memory holds them, so that every word is read the same way.
  std::size_t have = static_cast<std::size_t>(length_ % WORD);
  length_ += bytes.size();
  if (have != 0) {
    const std::size_t taken = std::min(WORD - have, bytes.size());
    std::memcpy(reinterpret_cast<char*>(&carry_) + have, bytes.data(), taken);
    bytes.remove_prefix(taken);
    if (have + taken < WORD) return;
    state_ = mix(state_, carry_);
    carry_ = 0;
  }
  for (; bytes.size() >= WORD; bytes.remove_prefix(WORD)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data(), WORD);
    state_ = mix(state_, word);
  }
  std::memcpy(&carry_, bytes.data(), bytes.size());
}

std::uint64_t ByteDigest::value() const {
  std::uint64_t state = length_ % WORD != 0 ? mix(state_, carry_) : state_;
  state = mix(state, length_);
  return state ^ (state >> 32);
}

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
  // Room for more than a string can ever hold cannot be had: a chunk too large for this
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

// Forgets the log followed so far: what is at the path now is a new log, read from its
// first byte.
void start_over(LogFollower& follower) {
  follower.read_offset = 0;
  follower.pending_bytes.clear();
  follower.skipping_long_line = false;
  follower.last_bytes.clear();
  follower.prefix_digest = ByteDigest{};
}

bool another_file(const LogFollower& follower, const std::optional<FileIdentity>& identity) {
  return identity && follower.identity && *identity != *follower.identity;
}

// Takes in the bytes read at read_offset: the digest of the log's beginning, while it
// lasts, and the last bytes, which the file must still hold at the same place at the
// next poll that finds the size moved.
void remember_read(LogFollower& follower, std::string_view read) {
  if (follower.prefix_digest && follower.read_offset < COMPARED_PREFIX) {
    const auto room = static_cast<std::size_t>(COMPARED_PREFIX - follower.read_offset);
    follower.prefix_digest->add(read.substr(0, std::min(room, read.size())));
  }
  std::string& last = follower.last_bytes;
  if (read.size() >= LAST_BYTES_KEPT) {
    last.assign(read.substr(read.size() - LAST_BYTES_KEPT));
    return;
  }
  const std::size_t keep = std::min(last.size(), LAST_BYTES_KEPT - read.size());
  last.erase(0, last.size() - keep);
  last.append(read);
}

// The digest of the first `length` bytes of `file`, or of all of it when it is shorter.
// Read through a small buffer of its own, so that it costs no memory however long.
std::expected<ByteDigest, PollError> digest_of_beginning(ReadableFile& file, std::uint64_t length) {
  if (auto moved = file.seek(0); !moved) return std::unexpected(PollError{PollStep::seek, moved.error()});
  std::array<char, 16384> buffer;
  ByteDigest digest;
  while (digest.length() < length) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - digest.length()));
    const auto got = file.read(std::span<char>(buffer.data(), wanted));
    if (!got) return std::unexpected(PollError{PollStep::read, got.error()});
    if (*got == 0) break;
    digest.add(std::string_view(buffer.data(), *got));
  }
  return digest;
}

// The log opened for one chunk: read from `verify` bytes before the offset, which must
// be the last bytes read. No file when there is nothing new.
struct OpenedLog {
  std::unique_ptr<ReadableFile> file;
  std::uint64_t size = 0;
  std::size_t verify = 0;
};

// Another file in the log's place is the log written anew with more at its end (as a
// writer that replaces the whole file for every line makes it) only when it is longer
// than what was read and begins with it; anything else (a rotation, a new session
// written in one go, one that merely ends as the old log did or is as long) is a new
// log.
std::expected<bool, PollError> holds_what_was_read(ReadableFile& file, const LogFollower& follower,
                                                   std::uint64_t size) {
  if (size <= follower.read_offset || !follower.prefix_digest) return false;
  const auto found = digest_of_beginning(file, follower.prefix_digest->length());
  if (!found) return std::unexpected(found.error());
  return *found == *follower.prefix_digest;
}

std::expected<OpenedLog, PollError> open_at_offset(Platform& platform, const std::filesystem::path& path,
                                                   LogFollower& follower) {
  auto file = platform.open_for_reading(path);
  if (!file) return std::unexpected(PollError{PollStep::open, file.error()});
  const auto size = (*file)->size();
  if (!size) return std::unexpected(PollError{PollStep::size, size.error()});
  const auto identity = (*file)->identity();
  if (another_file(follower, identity) && follower.read_offset > 0) {
    const auto same_log = holds_what_was_read(**file, follower, *size);
    if (!same_log) return std::unexpected(same_log.error());
    if (!*same_log) start_over(follower);
  }
  if (identity) follower.identity = identity;
  // Truncated, or replaced by something shorter: a new log.
  if (*size < follower.read_offset) start_over(follower);
  if (*size == follower.read_offset) return OpenedLog{};
  // The last bytes read must still be just before the offset: a file written anew in
  // place is a new log, and reading on at the offset would start in the middle of one
  // of its lines.
  const std::size_t verify = follower.last_bytes.size();
  if (auto moved = (*file)->seek(follower.read_offset - verify); !moved) {
    return std::unexpected(PollError{PollStep::seek, moved.error()});
  }
  return OpenedLog{std::move(*file), *size, verify};
}

// The rest of a line too long to speak: everything up to its LF, among the bytes from
// `from` on, goes.
void skip_rest_of_long_line(LogFollower& follower, std::size_t from) {
  std::string& pending = follower.pending_bytes;
  const char* const begin = pending.data() + from;
  const char* const lf = find_byte(begin, pending.data() + pending.size(), '\n');
  pending.erase(from, lf == nullptr ? pending.size() - from : static_cast<std::size_t>(lf - begin) + 1);
  follower.skipping_long_line = lf == nullptr;
}

// Hands over the first `length` pending bytes, whole lines, as text. Well-formed UTF-8
// stays as it is: the complete lines keep this buffer, the unfinished rest moves to the
// other one, and the two trade places. Otherwise each line short enough in the log's
// bytes is decoded on its own, and the batch is not measured again: a U+FFFD is longer
// than the byte it stands for.
LineBatch deliver_lines(LogFollower& follower, std::size_t length, std::size_t longest_line, bool more) {
  std::string& pending = follower.pending_bytes;
  std::string& delivered = follower.delivered_text;
  const std::string_view lines(pending.data(), length);
  if (well_formed_prefix(lines) == length) {
    std::swap(delivered, pending);
    pending.assign(delivered, length);
    delivered.resize(length);
    return LineBatch(delivered, longest_line, more);
  }
  delivered.clear();
  for (std::size_t start = 0; start < length;) {
    const std::size_t end = lines.find('\n', start) + 1;
    if (end - start - 1 <= longest_line) decode_utf8_prefix(lines.substr(start, end - start), delivered);
    start = end;
  }
  pending.erase(0, length);
  return LineBatch(delivered, SIZE_MAX, more);
}

// Whether the first `verify` bytes read from `from` on are the last bytes read before:
// then they go, and the chunk goes on as usual. Otherwise the file is a new log.
bool verified(LogFollower& follower, std::size_t from, std::size_t read, std::size_t verify) {
  std::string& pending = follower.pending_bytes;
  if (read >= verify && std::string_view(pending).substr(from, verify) == follower.last_bytes) {
    pending.erase(from, verify);
    return true;
  }
  pending.resize(from);
  return false;
}

// Takes one chunk from the opened log and returns the lines it completes. Memory that
// runs out on the way is told as out_of_memory, by value.
std::expected<LineBatch, PollError> take_chunk(const OpenedLog& log, LogFollower& follower,
                                               const FollowerLimits& limits) {
  std::string& pending = follower.pending_bytes;
  const std::size_t old_length = pending.size();
  const std::uint64_t expected_bytes = log.size - follower.read_offset + log.verify;
  const auto chunk = read_chunk(*log.file, static_cast<std::size_t>(std::min<std::uint64_t>(expected_bytes, SIZE_MAX)),
                                limits.read_chunk + log.verify, pending);
  if (!chunk) return std::unexpected(chunk.error());
  if (log.verify > 0 && !verified(follower, old_length, chunk->bytes, log.verify)) {
    // A new log: the next poll reads it from its first byte.
    start_over(follower);
    return LineBatch({}, limits.longest_line, true);
  }
  const std::size_t bytes = chunk->bytes - log.verify;
  remember_read(follower, std::string_view(pending).substr(old_length, bytes));
  if (follower.skipping_long_line) skip_rest_of_long_line(follower, old_length);
  const char* const data = pending.data();
  const char* const last_lf = find_last_byte(data + old_length, data + pending.size(), '\n');
  LineBatch batch({}, limits.longest_line, !chunk->reached_end);
  if (last_lf != nullptr) {
    batch =
        deliver_lines(follower, static_cast<std::size_t>(last_lf - data) + 1, limits.longest_line, !chunk->reached_end);
  }
  if (pending.size() > limits.longest_line) {
    // Too long to speak, counted in the log's bytes: the rest of it is skipped.
    pending.clear();
    follower.skipping_long_line = true;
  }
  follower.read_offset += bytes;
  return batch;
}

// The state after a chunk that cannot be held: it is skipped, and the line it belongs
// to is dropped, so that the next poll goes on after it instead of failing on it again.
PollError give_up_chunk(LogFollower& follower, std::uint64_t chunk) {
  // Both buffers are given back, since memory is what ran out; nothing here allocates.
  std::string().swap(follower.pending_bytes);
  std::string().swap(follower.delivered_text);
  follower.skipping_long_line = true;
  // What was skipped is in no digest: the log's beginning can no longer be told.
  if (follower.read_offset < COMPARED_PREFIX) follower.prefix_digest.reset();
  follower.read_offset += chunk;
  follower.last_bytes.clear();
  return PollError{PollStep::out_of_memory, {}};
}

}  // namespace

void start_following(Platform& platform, const std::filesystem::path& path, LogFollower& follower) {
  follower = LogFollower{};
  const auto status = platform.file_status(path);
  // What is not a plain file is no log yet: the file that takes its place is read from
  // its first byte.
  if (!status || !status->regular) return;
  follower.read_offset = status->size;
  follower.identity = status->identity;
  // Opened once, for which file it is where only a handle tells it, and for its last
  // bytes and its beginning's digest, so that a copy of it with more at its end is told
  // from a new log.
  follower.prefix_digest.reset();
  auto file = platform.open_for_reading(path);
  if (!file) return;
  const auto size = (*file)->size();
  if (!size) return;
  follower.read_offset = *size;
  follower.identity = (*file)->identity();
  const std::uint64_t beginning = std::min<std::uint64_t>(*size, COMPARED_PREFIX);
  if (auto digest = digest_of_beginning(**file, beginning); digest && digest->length() == beginning) {
    follower.prefix_digest = *digest;
  }
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(*size, LAST_BYTES_KEPT));
  if (!(*file)->seek(*size - wanted)) return;
  std::string last;
  const auto chunk = read_chunk(**file, wanted, wanted, last);
  if (chunk && chunk->bytes == wanted) follower.last_bytes = std::move(last);
}

std::expected<LineBatch, PollError> poll_new_lines(Platform& platform, const std::filesystem::path& path,
                                                   LogFollower& follower, const FollowerLimits& limits) {
  // Asked by path first: a pass that finds nothing new holds no handle on the log, so
  // the writer may replace or delete it at that moment.
  const auto status = platform.file_status(path);
  if (!status) return std::unexpected(PollError{PollStep::open, status.error()});
  // A FIFO, a device or a folder is never read: opening one may block or take a
  // writer's data away from its reader.
  if (!status->regular) return std::unexpected(PollError{PollStep::not_regular, {}});
  if (status->size == follower.read_offset && !another_file(follower, status->identity)) return LineBatch{};
  auto opened = open_at_offset(platform, path, follower);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->file) return LineBatch{};
  std::expected<LineBatch, PollError> batch;
  try {
    batch = take_chunk(*opened, follower, limits);
  } catch (const std::exception&) {
    // std::bad_alloc, or std::length_error for more text than a string can hold: as out
    // of memory as it gets, and nothing else here throws.
    batch = std::unexpected(PollError{PollStep::out_of_memory, {}});
  }
  if (batch || batch.error().step != PollStep::out_of_memory) return batch;
  const std::uint64_t chunk = std::min<std::uint64_t>(opened->size - follower.read_offset, limits.read_chunk);
  return std::unexpected(give_up_chunk(follower, chunk));
}

}  // namespace ta
