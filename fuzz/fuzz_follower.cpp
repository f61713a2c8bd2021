// The follower over an in-memory file, with small read chunks and a short longest line
// taken from the input, driven by a script of writer actions, polls, failures and short
// reads. After every poll: each line is non-empty, well-formed, free of line ends and no
// longer than three times the longest line (the limit counts the log's bytes, and a
// U+FFFD takes three); pending_bytes holds no LF and is no longer than the longest line; a successful poll leaves
// read_offset within the file. When the writer only appended, the lines delivered over all the polls are exactly those
// that reading the final file from its first byte delivers: however the bytes were cut and whatever failed, nothing was
// lost, doubled or garbled. When another file takes the log's place, it is the log with
// more at its end exactly when it is longer than what was read and begins with all of
// it, and is otherwise read as a new log, from its first byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/log_follower.h"
#include "fakes/fake_platform.h"
#include "text/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool well_formed(std::string_view text) { return ta::decode_utf8_lossy(text) == text; }

const std::filesystem::path LOG = "fuzz.log";

void check_poll(const std::expected<ta::LineBatch, ta::PollError>& result, const ta::LogFollower& follower,
                const ta::FollowerLimits& limits, const ta::test_support::FakePlatform& platform,
                std::vector<std::string>& delivered) {
  check(follower.pending_bytes.find('\n') == std::string::npos);
  check(follower.pending_bytes.size() <= limits.longest_line);
  if (!result) return;
  check(follower.read_offset <= platform.files.at(LOG).content.size());
  for (const std::string_view line : *result) {
    check(!line.empty() && line.find('\n') == std::string_view::npos && line.back() != '\r');
    check(line.size() <= 3 * limits.longest_line);
    check(well_formed(line));
    delivered.emplace_back(line);
  }
}

// Polls until the log is caught up, as one pass of the bridge does.
std::expected<void, ta::PollError> poll_pass(ta::test_support::FakePlatform& platform, ta::LogFollower& follower,
                                             const ta::FollowerLimits& limits, std::vector<std::string>& delivered) {
  for (;;) {
    const auto result = ta::poll_new_lines(platform, LOG, follower, limits);
    check_poll(result, follower, limits, platform, delivered);
    if (!result) return std::unexpected(result.error());
    if (!result->more()) return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const ta::FollowerLimits limits{.read_chunk = input.ConsumeIntegralInRange<std::size_t>(4, 40),
                                  .longest_line = input.ConsumeIntegralInRange<std::size_t>(1, 80)};
  ta::test_support::FakePlatform platform;
  platform.files[LOG] = {};
  platform.files[LOG].inode = 1;
  platform.files[LOG].identity_in_status = input.ConsumeBool();
  ta::LogFollower follower;
  std::vector<std::string> delivered;
  bool only_appended = true;

  while (input.remaining_bytes() > 0) {
    auto& file = platform.files[LOG];
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
      case 0:
      case 1:
        file.content += input.ConsumeRandomLengthString(64);
        break;
      case 2: {
        // The writer appends while the poll reads.
        std::string extra = input.ConsumeRandomLengthString(16);
        file.after_read = [extra, done = false](std::string& content) mutable {
          if (!done) content += extra;
          done = true;
        };
        break;
      }
      case 3:
        file.read_limit = input.ConsumeIntegralInRange<std::size_t>(1, 8);
        break;
      case 4: {
        // One poll fails at a step; the next one starts afresh.
        const int step = input.ConsumeIntegralInRange<int>(0, 3);
        (step == 0 ? file.open_error : step == 1 ? file.size_error : step == 2 ? file.seek_error : file.read_error) = 5;
        const auto result = ta::poll_new_lines(platform, LOG, follower, limits);
        file.open_error = file.size_error = file.seek_error = file.read_error = 0;
        check_poll(result, follower, limits, platform, delivered);
        break;
      }
      case 5: {
        only_appended = false;
        const auto keep = input.ConsumeIntegralInRange<std::size_t>(0, file.content.size());
        file.content.resize(keep);
        file.content += input.ConsumeRandomLengthString(32);
        break;
      }
      case 6: {
        // Another file in the log's place, once all of the old one was read: the old log
        // with more at its end (as a writer that replaces the file for every line makes
        // it), or a new session, whatever it holds.
        file.after_read = nullptr;
        file.read_limit = SIZE_MAX;
        check(poll_pass(platform, follower, limits, delivered).has_value());
        const std::string old = file.content;
        const bool copy = input.ConsumeBool();
        const std::string next = (copy ? old : std::string()) + input.ConsumeRandomLengthString(64);
        file.content = next;
        ++file.inode;
        const bool same_log = next.size() > old.size() && next.starts_with(old);
        if (same_log || old.empty()) break;  // what follows is as if it had been appended
        only_appended = false;
        // As long as what was read, it is told only where the path tells which file it is;
        // elsewhere once it grows.
        if (next.size() == old.size() && !file.identity_in_status) break;
        std::vector<std::string> after;
        check(poll_pass(platform, follower, limits, after).has_value());
        ta::LogFollower fresh;
        std::vector<std::string> from_start;
        check(poll_pass(platform, fresh, limits, from_start).has_value());
        check(after == from_start);
        check(fresh.read_offset == follower.read_offset && fresh.pending_bytes == follower.pending_bytes);
        break;
      }
      default: {
        const auto result = ta::poll_new_lines(platform, LOG, follower, limits);
        file.after_read = nullptr;
        check_poll(result, follower, limits, platform, delivered);
        break;
      }
    }
  }
  auto& file = platform.files[LOG];
  file.after_read = nullptr;
  file.read_limit = SIZE_MAX;
  check(poll_pass(platform, follower, limits, delivered).has_value());

  if (only_appended) {
    ta::LogFollower once;
    std::vector<std::string> all;
    check(poll_pass(platform, once, limits, all).has_value());
    check(all == delivered);
    check(once.pending_bytes == follower.pending_bytes && once.read_offset == follower.read_offset &&
          once.skipping_long_line == follower.skipping_long_line);
  }
  return 0;
}
