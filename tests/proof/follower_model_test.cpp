// The follower against a reference model of its contract, on real files of the
// operating system, under random writer actions: appends split anywhere (inside a
// character, between CR and LF), truncations, shorter and longer rewrites, deletion,
// re-creation, renaming away and back, appends while a poll is reading, and polls
// that fail at each step. Every poll must agree with the model exactly: the same
// lines, or an error, and the same read_offset and pending_bytes afterwards.
//
// Each sequence is seeded. A failure prints the seed and the actions that led to it;
// TA_MODEL_SEED=<seed> TA_MODEL_SEQUENCES=1 replays exactly that sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/log_follower.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

using test_support::TempFolder;
using test_support::TestWriter;

// ---------------------------------------------------------------------------
// The reference model, written from the contract and not from the code: decoding
// works on code point values, and the state is plain data.

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// Whether some well-formed sequence of `length` bytes begins with `prefix`: the
// values its completions can take form one interval, which must meet the values
// of that length without lying wholly among the surrogates.
bool can_complete(std::string_view prefix, std::size_t length) {
  static constexpr std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t highest[] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
  static constexpr std::uint32_t lead_mask[] = {0, 0, 0x1F, 0x0F, 0x07};
  std::uint32_t lo = static_cast<unsigned char>(prefix[0]) & lead_mask[length];
  std::uint32_t hi = lo;
  for (std::size_t i = 1; i < length; ++i) {
    const bool known = i < prefix.size();
    const std::uint32_t bits = known ? static_cast<unsigned char>(prefix[i]) & 0x3Fu : 0;
    lo = (lo << 6) | bits;
    hi = (hi << 6) | (known ? bits : 0x3Fu);
  }
  const std::uint32_t a = std::max(lo, lowest[length]);
  const std::uint32_t b = std::min(hi, highest[length]);
  return a <= b && !(a >= 0xD800 && b <= 0xDFFF);
}

struct Decoded {
  std::string text;
  std::size_t consumed = 0;
};

// Lossy decoding by maximal subparts; a cut-off sequence at the end that can still
// become a character is held back (not consumed).
Decoded model_decode(std::string_view bytes) {
  Decoded out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.text += bytes[i++];
      continue;
    }
    const std::size_t length = lead >= 0xC0 && lead < 0xE0   ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF8 ? 4
                                                             : 0;
    if (length == 0 || !can_complete(bytes.substr(i, 1), length)) {
      out.text += FFFD;
      ++i;
      continue;
    }
    std::size_t k = 1;
    while (k < length && i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80 &&
           can_complete(bytes.substr(i, k + 1), length)) {
      ++k;
    }
    if (k == length) {
      out.text += bytes.substr(i, k);
    } else if (i + k == bytes.size()) {
      out.consumed = i;
      return out;
    } else {
      out.text += FFFD;
    }
    i += k;
  }
  out.consumed = bytes.size();
  return out;
}

enum class Fault { none, open, size, seek, first_read, later_read };

struct ModelResult {
  std::vector<std::string> lines;
  bool more = false;
};

struct ModelFollower {
  std::uint64_t read_offset = 0;
  std::string pending_bytes;
  bool skipping = false;
  // The file read_offset counts in, once seen. A different one is a new log, read from
  // its first byte, unless it is longer than what was read and begins with `beginning`.
  std::optional<int> file_seen;
  // The last bytes read, which the file must hold just before read_offset whenever its
  // size moved.
  std::string last_bytes;
  // The first min(read_offset, COMPARED_PREFIX) bytes of the log, as they were read.
  std::string beginning;
  // Whether the platform tells which file is at a path without opening it (POSIX); where
  // it does not (Windows), a pass that finds the size unchanged does not notice.
  bool identity_by_path = true;
  // Set by a poll that got as far as reading.
  bool read = false;

  void start_over() {
    read_offset = 0;
    pending_bytes.clear();
    skipping = false;
    last_bytes.clear();
    beginning.clear();
  }

  // One poll of a file whose content is `content` (absent: it cannot be opened),
  // `appended_during_read` arriving after the first read; at most `chunk` bytes are
  // taken, and a line longer than `longest` bytes before its LF is dropped.
  std::optional<ModelResult> poll(const std::optional<std::string>& content, int file, Fault fault,
                                  std::string_view appended_during_read, std::size_t chunk, std::size_t longest) {
    read = false;
    if (!content) return std::nullopt;
    const bool changed = file_seen && *file_seen != file;
    // A log whose size has not moved is not even opened, so nothing there can fail.
    if (content->size() == read_offset && !(identity_by_path && changed)) return ModelResult{};
    if (fault == Fault::open || fault == Fault::size) return std::nullopt;
    // The reads of this poll so far: the beginning of another file is read first.
    int reads = 0;
    std::string file_now = *content;
    if (changed && read_offset != 0) {
      bool same = false;
      if (content->size() > read_offset) {
        if (fault == Fault::seek || fault == Fault::first_read) return std::nullopt;
        // Read in reads of 16 KiB, the first one followed by the writer's appending.
        read = true;
        reads = static_cast<int>((beginning.size() + 16383) / 16384);
        if (fault == Fault::later_read && reads >= 2) return std::nullopt;
        same = content->compare(0, beginning.size(), beginning) == 0;
        file_now += appended_during_read;
      }
      if (!same) start_over();
    }
    file_seen = file;
    if (content->size() < read_offset) start_over();
    if (content->size() == read_offset) return ModelResult{};
    if (reads == 0 && (fault == Fault::seek || fault == Fault::first_read)) return std::nullopt;
    // The beginning took the first read: the chunk's first read is the second one.
    if (reads > 0 && fault == Fault::later_read) return std::nullopt;
    read = true;
    const std::size_t verify = last_bytes.size();
    const std::size_t budget = chunk + verify;
    // What this poll's reads of the log find from `verify` bytes before the offset on.
    const std::string first = file_now.substr(static_cast<std::size_t>(read_offset) - verify);
    std::string fresh;
    bool more = false;
    if (first.size() >= budget) {
      fresh = first.substr(0, budget);
      more = true;
    } else {
      if (fault == Fault::later_read) return std::nullopt;
      fresh = reads > 0 ? first : first + std::string(appended_during_read);
      more = fresh.size() >= budget;
      fresh.resize(std::min(fresh.size(), budget));
    }
    if (verify > 0) {
      if (fresh.size() < verify || fresh.substr(0, verify) != last_bytes) {
        start_over();
        return ModelResult{{}, true};
      }
      fresh.erase(0, verify);
    }
    if (read_offset < COMPARED_PREFIX) {
      beginning += fresh.substr(0, std::min(fresh.size(), static_cast<std::size_t>(COMPARED_PREFIX - read_offset)));
    }
    last_bytes = (last_bytes + fresh);
    if (last_bytes.size() > LAST_BYTES_KEPT) last_bytes.erase(0, last_bytes.size() - LAST_BYTES_KEPT);
    std::string_view rest = fresh;
    if (skipping) {
      const std::size_t lf = rest.find('\n');
      if (lf == std::string_view::npos) {
        read_offset += fresh.size();
        return ModelResult{{}, more};
      }
      rest.remove_prefix(lf + 1);
      skipping = false;
    }
    // Lines are measured in the log's bytes, and decoded whole once their LF is there.
    pending_bytes += rest;
    ModelResult result{{}, more};
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending_bytes.find('\n', start)) != std::string::npos; start = lf + 1) {
      if (lf - start > longest) continue;
      std::string line = model_decode(pending_bytes.substr(start, lf - start + 1)).text;
      line.pop_back();
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) result.lines.push_back(std::move(line));
    }
    pending_bytes.erase(0, start);
    if (pending_bytes.size() > longest) {
      pending_bytes.clear();
      skipping = true;
    }
    read_offset += fresh.size();
    return result;
  }
};

// ---------------------------------------------------------------------------
// The real system, with a poll made to fail at a chosen step and a hook that plays
// the writer between two reads of one poll.

class FaultyFile final : public ReadableFile {
 public:
  FaultyFile(std::unique_ptr<ReadableFile> real, Fault fault, std::function<void()> after_first_read)
      : real_(std::move(real)), fault_(fault), after_first_read_(std::move(after_first_read)) {}

  std::expected<std::uint64_t, SystemError> size() override {
    if (fault_ == Fault::size) return std::unexpected(SystemError{5});
    return real_->size();
  }
  std::expected<void, SystemError> seek(std::uint64_t offset) override {
    if (fault_ == Fault::seek) return std::unexpected(SystemError{5});
    return real_->seek(offset);
  }
  std::optional<FileIdentity> identity() override { return real_->identity(); }
  std::expected<std::size_t, SystemError> read(std::span<char> buffer) override {
    ++reads_;
    if (fault_ == Fault::first_read && reads_ == 1) return std::unexpected(SystemError{5});
    if (fault_ == Fault::later_read && reads_ == 2) return std::unexpected(SystemError{5});
    auto got = real_->read(buffer);
    if (reads_ == 1 && after_first_read_) after_first_read_();
    return got;
  }

 private:
  std::unique_ptr<ReadableFile> real_;
  Fault fault_;
  std::function<void()> after_first_read_;
  int reads_ = 0;
};

class FaultyPlatform final : public Platform {
 public:
  Fault fault = Fault::none;
  std::function<void()> after_first_read;

  std::expected<std::unique_ptr<ReadableFile>, SystemError> open_for_reading(
      const std::filesystem::path& path) override {
    if (fault == Fault::open) return std::unexpected(SystemError{5});
    auto file = real().open_for_reading(path);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<FaultyFile>(std::move(*file), fault, after_first_read);
  }
  std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) override {
    return real().file_status(path);
  }
  bool path_exists(const std::filesystem::path& path) override { return real().path_exists(path); }
  std::optional<std::filesystem::path> documents_folder() override { return real().documents_folder(); }
  std::optional<std::filesystem::path> executable_path() override { return real().executable_path(); }
  std::optional<std::filesystem::path> user_data_folder() override { return real().user_data_folder(); }
  MonotonicClock::time_point now() override { return real().now(); }
  void pause_and_reap() override {}
  void write_console_line(std::string_view) override {}
  void launch_in_browser(std::string_view) override {}

 private:
  static Platform& real() { return system_platform(); }
};

// ---------------------------------------------------------------------------
// Random writer text: mostly short ASCII lines, with CR LF, blank lines, characters
// of every length, a byte-order mark and ill-formed bytes of every kind.

// clang-format off
constexpr std::string_view PIECES[] = {
    "a", "b", "Z", "lin", "ea", " ", "\t", "1\t", "@cancel", "\n", "\n", "\n", "\r", "\r\n", "\r\r\n",
    "\xC3\xB1",          // ñ
    "\xE2\x82\xAC",      // €
    "\xE4\xB8\xAD",      // 中
    "\xF0\x9F\x98\x80",  // an emoji, four bytes
    "\xEF\xBB\xBF",      // byte-order mark
    "\xFF", "\x80", "\xBF\xBF", "\xC0\xAF", "\xC1", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF", "\xF4\x90\x80\x80",
    "\xF5", "\xE2\x82", "\xF0\x9F\x98", "\xF1", "\xC3",
};
// clang-format on

class Sequence {
 public:
  Sequence(std::uint64_t seed, const std::filesystem::path& folder)
      : seed_(seed), random_(seed), folder_(folder), log_(folder / "model.log"), away_(folder / "model-away.log") {}

  ~Sequence() {
    writer_.reset();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    std::filesystem::remove(away_, ignored);
    for (int i = 0; i < deleted_count_; ++i) std::filesystem::remove(deleted_path(i), ignored);
  }

  // Runs `steps` actions; returns false after the first disagreement (already reported).
  bool run(int steps) {
    // Small chunks and short lines most of the time, so that both rules are met often;
    // the bridge's own limits now and then.
    if (chance(80)) {
      limits_.read_chunk = 4 + below(60);
      limits_.longest_line = 1 + below(120);
    }
    note("limits: read_chunk " + std::to_string(limits_.read_chunk) + ", longest_line " +
         std::to_string(limits_.longest_line));
    if (chance(70)) {
      open_writer();
      if (!append(text(0, 30))) return false;
    }
    // The bridge's start: text already in the log is never read.
    start_following(system_platform(), log_, follower_);
    model_.read_offset = follower_.read_offset;
    if (content_) {
      model_.file_seen = file_serial_;
      model_.last_bytes = content_->substr(content_->size() - std::min(content_->size(), LAST_BYTES_KEPT));
      model_.beginning = content_->substr(0, std::min(content_->size(), COMPARED_PREFIX));
    }
    model_.identity_by_path = system_platform().file_status(folder_).value_or(FileStatus{}).identity.has_value();
    for (int step = 0; step < steps; ++step) {
      if (!act()) return false;
    }
    return true;
  }

 private:
  std::filesystem::path deleted_path(int i) const { return folder_ / ("model-deleted-" + std::to_string(i) + ".log"); }
  std::filesystem::path deleted() { return deleted_path(deleted_count_++); }

  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string text(std::size_t min_pieces, std::size_t max_pieces) {
    std::string out;
    const std::size_t count = min_pieces + below(max_pieces - min_pieces + 1);
    for (std::size_t i = 0; i < count; ++i) out += PIECES[below(std::size(PIECES))];
    return out;
  }

  std::string long_text(std::size_t at_least) {
    std::string out;
    while (out.size() < at_least) out += text(1, 40);
    return out;
  }

  void note(const std::string& action) { history_ << "  " << action << "\n"; }

  static std::string quoted(std::string_view bytes) {
    std::ostringstream out;
    if (bytes.size() > 200) {
      out << '<' << bytes.size() << " bytes>";
      return out.str();
    }
    out << '"';
    for (const char c : bytes) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
        out << c;
      } else {
        static constexpr char hex[] = "0123456789ABCDEF";
        out << "\\x" << hex[u >> 4] << hex[u & 15];
      }
    }
    out << '"';
    return out.str();
  }

  void open_writer() {
    writer_.emplace(log_);
    if (!content_) {
      // A file made anew: another file, whatever it holds.
      content_ = std::string();
      ++file_serial_;
    }
  }

  bool append(const std::string& bytes) {
    if (!writer_) return true;
    note("append " + quoted(bytes));
    if (!writer_->append(bytes)) return report("the writer could not append");
    content_->append(bytes);
    return true;
  }

  bool truncate_to(std::string replacement) {
    if (!writer_) return true;
    note("truncate to 0");
    if (!writer_->truncate(0)) return report("the writer could not truncate");
    content_->clear();
    return append(replacement);
  }

  bool act() {
    const int roll = static_cast<int>(below(100));
    if (roll < 30) {
      // One piece of text in one to four writes split at random bytes.
      if (!writer_) open_writer();
      // Now and then a burst larger than one read chunk, so characters straddle chunks.
      const std::string bytes = below(1000) == 0 ? long_text(std::size_t{1} << 20) : text(1, 25);
      std::vector<std::size_t> cuts{0, bytes.size()};
      for (std::size_t n = below(4); n > 0; --n) cuts.push_back(below(bytes.size() + 1));
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i] == cuts[i + 1]) continue;
        if (!append(bytes.substr(cuts[i], cuts[i + 1] - cuts[i]))) return false;
        if (chance(40) && !poll(Fault::none)) return false;
      }
      return true;
    }
    if (roll < 60) return poll(Fault::none);
    if (roll < 70) {
      static constexpr Fault faults[] = {Fault::open, Fault::size, Fault::seek, Fault::first_read, Fault::later_read};
      return poll(faults[below(std::size(faults))]);
    }
    if (roll < 75) return poll_while_appending();
    if (roll < 79) return truncate_to("");
    if (roll < 84) {
      // A rewrite shorter than what was read: noticed, read from its first byte.
      const std::size_t limit = static_cast<std::size_t>(model_.read_offset);
      std::string shorter = text(0, 12);
      if (shorter.size() >= limit) shorter.resize(limit == 0 ? 0 : below(limit));
      return truncate_to(shorter);
    }
    if (roll < 87) {
      // A rewrite at least as long as what was read: a new log unless it holds the last
      // bytes read just before the offset; now and then the old log written again with
      // more, which is the same log.
      if (content_ && chance(30)) return truncate_to(*content_ + text(1, 12));
      return truncate_to(long_text(static_cast<std::size_t>(model_.read_offset)));
    }
    if (roll < 91) {
      if (!writer_ || away_now_) return true;
      note("delete");
      writer_.reset();
      std::error_code error;
      // Moved out of the way rather than removed: a file system may give a removed file's
      // number to the next file made, and that one would then pass for the old one.
      std::filesystem::rename(log_, deleted(), error);
      if (error) return report("could not delete: " + error.message());
      content_.reset();
      return true;
    }
    if (roll < 94) {
      if (writer_ || away_now_) return true;
      note("re-create");
      open_writer();
      return true;
    }
    if (roll < 100) {
      if (!content_) return true;
      note(away_now_ ? "rename back" : "rename away");
      std::error_code error;
      if (away_now_) {
        std::filesystem::rename(away_, log_, error);
      } else {
        std::filesystem::rename(log_, away_, error);
      }
      if (error) return report("could not rename: " + error.message());
      away_now_ = !away_now_;
      return true;
    }
    return true;
  }

  bool poll_while_appending() {
    const std::string extra = writer_ && !away_now_ ? text(1, 10) : std::string();
    platform_.after_first_read = [&] {
      if (!extra.empty() && !append(extra)) during_read_failed_ = true;
      platform_.after_first_read = nullptr;
    };
    note("poll, the writer appending " + quoted(extra) + " after the first read");
    // The hook runs only when the poll reads, that is when the size differs from the
    // offset left by the truncation check.
    ModelFollower trial = model_;
    static_cast<void>(trial.poll(away_now_ ? std::nullopt : content_, file_serial_, Fault::none, {}, limits_.read_chunk,
                                 limits_.longest_line));
    const bool reads = trial.read;
    return compare(Fault::none, reads ? extra : std::string());
  }

  bool poll(Fault fault) {
    note("poll" + std::string(fault == Fault::none ? "" : " failing at step ") + fault_name(fault));
    return compare(fault, {});
  }

  static const char* fault_name(Fault fault) {
    switch (fault) {
      case Fault::none:
        return "";
      case Fault::open:
        return "open";
      case Fault::size:
        return "size";
      case Fault::seek:
        return "seek";
      case Fault::first_read:
        return "first read";
      case Fault::later_read:
        return "second read";
    }
    return "?";
  }

  bool compare(Fault fault, const std::string& appended_during_read) {
    platform_.fault = fault;
    const std::optional<std::string> visible = away_now_ ? std::nullopt : content_;
    // What the hook appends lands in content_ during the poll; the model is given the
    // file as it was when the poll began, and the appended bytes apart.
    auto real = poll_new_lines(platform_, log_, follower_, limits_);
    platform_.after_first_read = nullptr;
    if (during_read_failed_) return report("the writer could not append during the read");
    const auto expected =
        model_.poll(visible, file_serial_, fault, appended_during_read, limits_.read_chunk, limits_.longest_line);
    if (expected.has_value() != real.has_value()) {
      return report(std::string("the model expects ") + (expected ? "lines" : "an error") + ", the follower gave " +
                    (real ? "lines" : "an error"));
    }
    if (real) {
      const auto lines = real->to_vector();
      if (lines != expected->lines) {
        std::string both = "lines differ\n    follower:";
        for (const auto& line : lines) both += " " + quoted(line);
        both += "\n    model:   ";
        for (const auto& line : expected->lines) both += " " + quoted(line);
        return report(both);
      }
      if (real->more() != expected->more) return report("more() differs from the model's");
    }
    if (follower_.skipping_long_line != model_.skipping) return report("skipping_long_line differs from the model's");
    if (follower_.read_offset != model_.read_offset) {
      return report("read_offset " + std::to_string(follower_.read_offset) + ", the model has " +
                    std::to_string(model_.read_offset));
    }
    if (follower_.pending_bytes != model_.pending_bytes) {
      return report("pending_bytes " + quoted(follower_.pending_bytes) + ", the model has " +
                    quoted(model_.pending_bytes));
    }
    return true;
  }

  bool report(const std::string& what) {
    ADD_FAILURE() << "seed " << seed_ << ": " << what << "\nactions:\n"
                  << history_.str() << "replay: TA_MODEL_SEED=" << seed_ << " TA_MODEL_SEQUENCES=1";
    return false;
  }

  std::uint64_t seed_;
  std::mt19937_64 random_;
  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::filesystem::path away_;
  std::optional<TestWriter> writer_;
  // The content of the file the writer holds, as the writer made it; absent once deleted.
  std::optional<std::string> content_;
  bool away_now_ = false;
  // Counts the files made at the log's path, so that each has a number of its own.
  int file_serial_ = 0;
  int deleted_count_ = 0;
  bool during_read_failed_ = false;
  FaultyPlatform platform_;
  FollowerLimits limits_;
  LogFollower follower_;
  ModelFollower model_;
  std::ostringstream history_;
};

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// ---------------------------------------------------------------------------

TEST(ModelDecoder, AgreesWithTheStandardsExamples) {
  // The model itself is checked before it judges anything.
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  static constexpr Case cases[] = {
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                                               "b\xEF\xBF\xBD"
                                                               "c\xEF\xBF\xBD\xEF\xBF\xBD"
                                                               "d"},
      {"\xED\xA0\x80\x41", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                           "A"},
      {"\xF4\x91\x92\x93\xFF\x41", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                   "A"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                               "A"},
      {"\xF0\x9F\x98\x80\xE2\x82", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const Decoded decoded = model_decode(c.bytes);
    EXPECT_EQ(decoded.text, c.text);
  }
  EXPECT_EQ(model_decode("\xF0\x9F\x98\x80\xE2\x82").consumed, 4u);
}

// Shards of the sequences, so that ctest runs them side by side.
class FollowerModel : public ::testing::TestWithParam<int> {};

TEST_P(FollowerModel, AgreesWithTheModelUnderARandomWriter) {
  constexpr int SHARDS = 4;
  const std::uint64_t base = setting("TA_MODEL_SEED", 20240601);
  const std::uint64_t per_shard = setting("TA_MODEL_SEQUENCES", 600);
  const int steps = static_cast<int>(setting("TA_MODEL_STEPS", 40));
  const bool replay = std::getenv("TA_MODEL_SEED") != nullptr && per_shard == 1;
  if (replay && GetParam() != 0) GTEST_SKIP() << "replaying one seed in shard 0";
  TempFolder folder;
  for (std::uint64_t i = 0; i < per_shard; ++i) {
    const std::uint64_t seed = replay ? base : base + i * SHARDS + static_cast<std::uint64_t>(GetParam());
    Sequence sequence(seed, folder.path());
    if (!sequence.run(steps)) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, FollowerModel, ::testing::Range(0, 4));

}  // namespace
}  // namespace ta
