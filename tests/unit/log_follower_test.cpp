#include "bridge/log_follower.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "text/utf8.h"

namespace ta {
namespace {

using test_support::FakePlatform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string R = std::string(REPLACEMENT_CHARACTER);

class LogFollowerTest : public ::testing::Test {
 protected:
  std::vector<std::string> poll() {
    auto lines = poll_new_lines(platform, path, follower);
    EXPECT_TRUE(lines.has_value());
    return lines ? lines->to_vector() : std::vector<std::string>{};
  }
  std::string& log() { return platform.files[path].content; }
  // The polls of one pass of the bridge: until the log holds nothing more.
  std::vector<std::string> poll_pass() {
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i) {
      auto batch = poll_new_lines(platform, path, follower);
      EXPECT_TRUE(batch.has_value());
      if (!batch) break;
      for (auto& line : batch->to_vector()) lines.push_back(std::move(line));
      if (!batch->more()) break;
    }
    return lines;
  }

  FakePlatform platform;
  std::filesystem::path path = "game.log";
  LogFollower follower;
};

TEST_F(LogFollowerTest, MissingFileFailsAndChangesNothing) {
  follower.read_offset = 7;
  follower.pending_bytes = "half";
  auto result = poll_new_lines(platform, path, follower);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, PollStep::open);
  EXPECT_EQ(result.error().error.code, test_support::FAKE_NOT_FOUND);
  EXPECT_EQ(follower.read_offset, 7u);
  EXPECT_EQ(follower.pending_bytes, "half");
}

TEST_F(LogFollowerTest, CompleteLinesComeOutAndTheUnfinishedOneWaits) {
  log() = "one\ntwo\nthr";
  EXPECT_THAT(poll(), ElementsAre("one", "two"));
  EXPECT_EQ(follower.pending_bytes, "thr");
  EXPECT_THAT(poll(), IsEmpty());
  log() += "ee\n";
  EXPECT_THAT(poll(), ElementsAre("three"));
  EXPECT_EQ(follower.read_offset, log().size());
  EXPECT_EQ(follower.pending_bytes, "");
}

TEST_F(LogFollowerTest, LineEnds) {
  const struct {
    const char* label;
    std::string appended;
    std::vector<std::string> lines;
    std::string pending;
  } cases[] = {
      {"CR LF", "a\r\n", {"a"}, ""},
      {"several CRs", "a\r\r\r\n", {"a"}, ""},
      {"blank lines", "\n\n\na\n\n", {"a"}, ""},
      {"only CRs", "\r\r\n", {}, ""},
      {"spaces stay", "  \n\t x \t\n", {"  ", "\t x \t"}, ""},
      {"inner CR stays", "\ra\rb\n", {"\ra\rb"}, ""},
      {"CR alone ends nothing", "a\rb\r", {}, "a\rb\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakePlatform p;
    LogFollower f;
    p.files[path].content = c.appended;
    auto lines = poll_new_lines(p, path, f);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->to_vector(), c.lines);
    EXPECT_EQ(f.pending_bytes, c.pending);
  }
}

TEST_F(LogFollowerTest, StartsAtTheOffsetItIsGiven) {
  log() = "old line\nnew beginning";
  follower.read_offset = 4;  // the size at start-up
  log() += "\n";
  EXPECT_THAT(poll(), ElementsAre("line", "new beginning"));
}

TEST_F(LogFollowerTest, TruncationStartsAgainAndDropsTheUnfinishedLine) {
  log() = "first\nunfinished";
  EXPECT_THAT(poll(), ElementsAre("first"));
  log() = "new\nx";
  EXPECT_THAT(poll(), ElementsAre("new"));
  EXPECT_EQ(follower.pending_bytes, "x");
  log().clear();
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_EQ(follower.read_offset, 0u);
  EXPECT_EQ(follower.pending_bytes, "");
}

TEST_F(LogFollowerTest, ARewriteAtLeastAsLongIsNotNoticed) {
  log() = "abc\n";
  EXPECT_THAT(poll(), ElementsAre("abc"));
  log() = "XYZW\nmore\n";
  EXPECT_THAT(poll(), ElementsAre("more"));
}

TEST_F(LogFollowerTest, AnotherFileInTheLogsPlaceIsReadFromItsFirstByte) {
  // A rotation, or a new session written in one go: longer than what was read of the
  // old log, as long, or shorter, and whether the path tells which file it is (POSIX) or
  // only an opened file does (Windows).
  const struct {
    const char* label;
    bool identity_in_status;
    std::string old_log;
    std::string new_log;
    std::vector<std::string> lines;
  } cases[] = {
      {"longer", true, "old 1\nold 2\nhalf", "new 1\nnew 2\nnew 3\nnew 4\n", {"new 1", "new 2", "new 3", "new 4"}},
      {"longer, told by the handle", false, "old 1\nold 2\n", "new 1\nnew 2\nnew 3\n", {"new 1", "new 2", "new 3"}},
      {"as long", true, "old 1\n", "new 1\n", {"new 1"}},
      {"shorter", true, "old 1\nold 2\n", "n\n", {"n"}},
      {"shorter, told by the handle", false, "old 1\nold 2\n", "n\n", {"n"}},
      {"while a long line is skipped", true, "0123456789ABCDEF", "new\n", {"new"}},
      // The same log written anew with more at its end, as a writer that replaces the
      // whole file for every line does: only what is new.
      {"the old log with more", true, "old 1\nold 2\n", "old 1\nold 2\nnew\n", {"new"}},
      {"the old log with more, told by the handle", false, "old 1\nhal", "old 1\nhalf\n", {"half"}},
      // Only the last bytes read are compared: a file that differs only before them is
      // taken for the old log.
      {"the same last 64 bytes",
       true,
       "o" + std::string(70, '.') + "\n",
       "n" + std::string(70, '.') + "\nmore\n",
       {"more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform = {};
    follower = {};
    auto& file = platform.files[path];
    file.identity_in_status = c.identity_in_status;
    file.inode = 1;
    log() = c.old_log;
    FollowerLimits limits{.read_chunk = 64, .longest_line = 10};
    ASSERT_TRUE(poll_new_lines(platform, path, follower, limits));
    file.inode = 2;
    log() = c.new_log;
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
      auto batch = poll_new_lines(platform, path, follower, limits);
      ASSERT_TRUE(batch);
      for (auto& line : batch->to_vector()) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(follower.read_offset, log().size());
  }
}

TEST_F(LogFollowerTest, ANewFileTheSameSizeAsTheOffsetIsToldOnlyByAPathThatKnowsIt) {
  // Without opening the file nothing tells it apart, and an idle pass opens nothing:
  // it is read from its first byte once it grows.
  for (const bool by_path : {true, false}) {
    SCOPED_TRACE(by_path);
    platform = {};
    follower = {};
    auto& file = platform.files[path];
    file.identity_in_status = by_path;
    file.inode = 1;
    log() = "old\n";
    ASSERT_THAT(poll(), ElementsAre("old"));
    file.inode = 2;
    log() = "new!";
    const int opens = platform.opens;
    EXPECT_THAT(poll(), IsEmpty());
    EXPECT_EQ(platform.opens, opens + (by_path ? 1 : 0));
    log() += "\n";
    EXPECT_THAT(poll_pass(), ElementsAre("new!"));
  }
}

TEST_F(LogFollowerTest, StartingFollowingSkipsWhatIsThereAndKnowsWhichFileItIs) {
  for (const bool by_path : {true, false}) {
    SCOPED_TRACE(by_path);
    platform = {};
    auto& file = platform.files[path];
    file.identity_in_status = by_path;
    file.inode = 7;
    log() = "before\n";
    start_following(platform, path, follower);
    EXPECT_EQ(follower.read_offset, 7u);
    EXPECT_EQ(follower.identity, (FileIdentity{1, 7}));
    EXPECT_EQ(platform.opens, 1) << "opened once, for its last bytes";
    EXPECT_EQ(follower.last_bytes, "before\n");
    // Replaced before the first poll by a longer log: every line of it is new.
    file.inode = 8;
    log() = "first\nsecond\n";
    EXPECT_THAT(poll_pass(), ElementsAre("first", "second"));
  }
  platform = {};
  platform.files[path].regular = false;
  platform.files[path].content = "folder";
  start_following(platform, path, follower);
  EXPECT_EQ(follower.read_offset, 0u) << "what is no plain file is no log yet";
  EXPECT_FALSE(follower.identity);
}

TEST_F(LogFollowerTest, DeletionFailsUntilTheFileIsBack) {
  log() = "aaa\n";
  EXPECT_THAT(poll(), ElementsAre("aaa"));
  platform.files.erase(path);
  EXPECT_FALSE(poll_new_lines(platform, path, follower));
  EXPECT_EQ(follower.read_offset, 4u);
  log() = "b\n";  // shorter than the offset: read from its first byte
  EXPECT_THAT(poll(), ElementsAre("b"));
}

TEST_F(LogFollowerTest, FailedStepsKeepTheState) {
  log() = "a\nb";
  EXPECT_THAT(poll(), ElementsAre("a"));
  log() += "\nc\n";
  for (auto step : {PollStep::size, PollStep::seek, PollStep::read}) {
    SCOPED_TRACE(static_cast<int>(step));
    auto& file = platform.files[path];
    file.size_error = step == PollStep::size ? 5 : 0;
    file.seek_error = step == PollStep::seek ? 6 : 0;
    file.read_error = step == PollStep::read ? 7 : 0;
    auto result = poll_new_lines(platform, path, follower);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, step);
    EXPECT_EQ(follower.read_offset, 3u);
    EXPECT_EQ(follower.pending_bytes, "b");
  }
  platform.files[path].read_error = 0;
  EXPECT_THAT(poll(), ElementsAre("b", "c"));
}

TEST_F(LogFollowerTest, ATruncationResetStandsWhenAReadFails) {
  log() = "long line\nhalf";
  EXPECT_THAT(poll(), ElementsAre("long line"));
  log() = "x\n";
  platform.files[path].read_error = 9;
  EXPECT_FALSE(poll_new_lines(platform, path, follower));
  EXPECT_EQ(follower.read_offset, 0u);
  EXPECT_EQ(follower.pending_bytes, "");
}

TEST_F(LogFollowerTest, ReadsWhatTheWriterAppendsDuringThePoll) {
  log() = "a\n";
  int appended = 0;
  platform.files[path].read_limit = 1;
  platform.files[path].after_read = [&](std::string& content) {
    if (appended++ < 3) content += "w\n";
  };
  EXPECT_THAT(poll(), ElementsAre("a", "w", "w", "w"));
  EXPECT_EQ(follower.read_offset, log().size());
  platform.files[path].after_read = nullptr;
  EXPECT_THAT(poll(), IsEmpty());
}

TEST_F(LogFollowerTest, AnIdlePollOnlyAsksTheSizeByPath) {
  log() = "a\n";
  EXPECT_THAT(poll(), ElementsAre("a"));
  const int opens = platform.opens;
  const int reads = platform.reads;
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_EQ(platform.opens, opens);
  EXPECT_EQ(platform.reads, reads);
}

TEST_F(LogFollowerTest, IllFormedBytesBecomeReplacement) {
  log() = "a\xFF"
          "b\n\xEF\xBB\xBFhola\n";
  EXPECT_THAT(poll(), ElementsAre("a" + R + "b", "\xEF\xBB\xBFhola"));
}

// A writer that flushes in the middle of a character must not have it spoken as
// garbage: the cut-off bytes wait for the rest of the character.
TEST_F(LogFollowerTest, ACharacterSplitBetweenPollsComesOutWhole) {
  const std::string text = "x\t1\tcaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n";
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    FakePlatform p;
    LogFollower f;
    auto& content = p.files[path].content;
    content = text.substr(0, cut);
    std::vector<std::string> lines = poll_new_lines(p, path, f)->to_vector();
    EXPECT_LE(f.read_offset, cut);
    content = text;
    for (auto& line : poll_new_lines(p, path, f)->to_vector()) lines.push_back(line);
    EXPECT_THAT(lines, ElementsAre(text.substr(0, text.size() - 1)));
    EXPECT_EQ(f.read_offset, text.size());
  }
}

TEST_F(LogFollowerTest, ACutOffCharacterThatNeverCompletesIsReplacedOnce) {
  log() = "a\xE2\x82";
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_EQ(follower.pending_bytes, "a\xE2\x82") << "held as the log's bytes until its line ends";
  EXPECT_THAT(poll(), IsEmpty());
  log() += "\n";
  EXPECT_THAT(poll(), ElementsAre("a" + R));
}

TEST_F(LogFollowerTest, CharactersAcrossReadPiecesOfOnePoll) {
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "\xE2\x82\xAC";
  log() = text + "\n";
  platform.files[path].read_limit = 4099;  // every read ends inside a character
  const auto lines = poll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0] == text);
}

TEST(LineBatchTest, IteratesTheLinesWithoutLineEndsBlanksOrTooLongOnes) {
  // The CRs before the LF count towards the length.
  const LineBatch batch("a\r\nb\n\n\r\r\n12345\n1234\n1234\r\n123\r\n", 4, false);
  EXPECT_THAT(batch.to_vector(), ElementsAre("a", "b", "1234", "123"));
  EXPECT_FALSE(batch.more());
  EXPECT_TRUE(LineBatch("\n\r\n", 4, false).empty());
  EXPECT_TRUE(LineBatch().empty());
}

// Small limits, so that the rules for long lines and large bursts show on short text.
class LimitedFollowerTest : public LogFollowerTest {
 protected:
  std::vector<std::string> poll_limited() {
    auto lines = poll_new_lines(platform, path, follower, limits);
    EXPECT_TRUE(lines.has_value());
    more = lines && lines->more();
    return lines ? lines->to_vector() : std::vector<std::string>{};
  }
  // Polls until the log is caught up, as one pass of the bridge does.
  std::vector<std::string> poll_all() {
    std::vector<std::string> all;
    do {
      for (auto& line : poll_limited()) all.push_back(std::move(line));
    } while (more);
    return all;
  }
  FollowerLimits limits{.read_chunk = 8, .longest_line = 10};
  bool more = false;
};

TEST_F(LimitedFollowerTest, ABurstComesInPiecesWithTheSameLinesAndOffsets) {
  log() = "uno\ndos\ntres\ncuatro\ncinco\n";
  EXPECT_THAT(poll_limited(), ElementsAre("uno", "dos"));
  EXPECT_TRUE(more);
  EXPECT_EQ(follower.read_offset, 8u);
  EXPECT_THAT(poll_limited(), ElementsAre("tres"));
  EXPECT_EQ(follower.pending_bytes, "cua");
  EXPECT_THAT(poll_all(), ElementsAre("cuatro", "cinco"));
  EXPECT_EQ(follower.read_offset, log().size());
  EXPECT_FALSE(more);
}

TEST_F(LimitedFollowerTest, ACharacterCutByThePieceLimitComesOutWhole) {
  log() = "abcdef\xE2\x82\xAC\n\xF0\x9F\x90\x89\n";  // the euro sign straddles byte 8
  EXPECT_THAT(poll_all(), ElementsAre("abcdef\xE2\x82\xAC", "\xF0\x9F\x90\x89"));
  EXPECT_EQ(follower.pending_bytes, "");
}

TEST_F(LimitedFollowerTest, ALineLongerThanTheLimitIsDroppedUpToItsLineFeed) {
  const struct {
    const char* label;
    std::vector<std::string> appends;  // each followed by polls until caught up
    std::vector<std::string> lines;
  } cases[] = {
      {"exactly the limit", {"0123456789\n"}, {"0123456789"}},
      {"one byte more", {"0123456789A\nok\n"}, {"ok"}},
      {"CRs count", {"012345678\r\r\nok\n"}, {"ok"}},
      {"in one piece, the next kept", {"x\n01234567890123\ny\n"}, {"x", "y"}},
      {"growing across polls", {"0123", "456789", "ABCDEF", "GH\nsigue\n"}, {"sigue"}},
      {"its line feed much later", {"0123456789ABC", "DEFGHIJKLMNOPQRSTUVWXYZ", "zz", "\nfin\n"}, {"fin"}},
      // Counted in the log's bytes: ten of them make a line of thirty as text.
      {"ill-formed bytes count as one each", {std::string(10, '\xFF') + "\n" + std::string(11, '\xFF') + "\n"}, {[] {
         std::string ten;
         for (int i = 0; i < 10; ++i) ten += R;
         return ten;
       }()}},
      {"ill-formed across polls",
       {std::string(6, '\xFF'), std::string(4, '\xFF') + "\n", std::string(11, '\xFF'), "\nok\n"},
       {[] {
          std::string ten;
          for (int i = 0; i < 10; ++i) ten += R;
          return ten;
        }(),
        "ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform = {};
    follower = {};
    std::vector<std::string> lines;
    for (const auto& append : c.appends) {
      log() += append;
      for (auto& line : poll_all()) lines.push_back(std::move(line));
      EXPECT_LE(follower.pending_bytes.size(), limits.longest_line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(follower.read_offset, log().size());
    EXPECT_FALSE(follower.skipping_long_line);
  }
}

TEST_F(LimitedFollowerTest, ATruncationEndsTheSkippingOfALongLine) {
  log() = "0123456789ABCDEF";
  EXPECT_THAT(poll_all(), IsEmpty());
  EXPECT_TRUE(follower.skipping_long_line);
  log() = "nuevo\n";
  EXPECT_THAT(poll_all(), ElementsAre("nuevo"));
}

TEST_F(LogFollowerTest, WhatIsNotAPlainFileIsNeverOpened) {
  log() = "a\n";
  platform.files[path].regular = false;
  auto result = poll_new_lines(platform, path, follower);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, PollStep::not_regular);
  EXPECT_EQ(platform.opens, 0);
  platform.files[path].regular = true;
  EXPECT_THAT(poll(), ElementsAre("a"));
}

TEST_F(LogFollowerTest, APieceThatCannotBeHeldIsSkippedAndFollowingGoesOn) {
  // A sparse log of 2^63 bytes, read in one piece: more than a string can ever hold.
  const FollowerLimits huge{.read_chunk = SIZE_MAX};
  const std::uint64_t sparse = std::uint64_t{1} << 63;
  log() = "perdida\n";
  platform.files[path].reported_size = sparse;
  follower.pending_bytes = "medio";
  auto result = poll_new_lines(platform, path, follower, huge);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, PollStep::out_of_memory);
  // Not tried again: the piece (all of it where a size_t can count it) is given up.
  EXPECT_EQ(follower.read_offset, std::min<std::uint64_t>(sparse, SIZE_MAX));
  EXPECT_EQ(follower.pending_bytes, "");
  // Rewritten to an ordinary size, the log is followed again from its first byte.
  platform.files[path].reported_size.reset();
  log() += "sigue\n";
  EXPECT_THAT(poll(), ElementsAre("perdida", "sigue"));
}

}  // namespace
}  // namespace ta
