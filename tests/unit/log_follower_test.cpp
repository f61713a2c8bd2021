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
    for (int i = 0; i < 64; ++i) {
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

// The lines of a log, each ended by its LF.
std::string log_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> repeated(const std::string& line, int times) { return std::vector<std::string>(times, line); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writers as games have them: a first session is spoken, then the writer puts a new
// session (or the old log with more) at the path its own way, all between two polls.
// Every line of the new session is spoken once and no old line again, and what is
// delivered always starts at a line start. The first sessions end in lines that repeat,
// so that the new sessions hold the same bytes just before the offset as the old ones.
TEST_F(LogFollowerTest, EachWriterChangingTheLogBetweenTwoPollsHasItsNewSessionSpokenOnce) {
  using Lines = std::vector<std::string>;
  const Lines intro = {"0\tTarvik Vodura", "0\tmenu principal"};
  const Lines old_session = Lines{"0\tsesion 1"} + intro + repeated("1\tpaso", 12);
  enum class Change {
    new_file,   // deleted and made again, renamed over, or rotated away: another inode
    reborn,     // made again on the inode number just freed, its birth time told
    same_file,  // truncated in place and written again, or an inode reused unseen
  };
  const struct {
    const char* label;
    Change change;
    Lines first;
    std::string first_tail;  // an unfinished line at the end of the first session
    Lines second;
    std::string second_tail;
    Lines spoken;  // what the second poll must deliver
  } cases[] = {
      {"deleted and made again", Change::new_file, old_session, "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 12) + Lines{"0\tfin"}, "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 12) + Lines{"0\tfin"}},
      {"made again on the same inode number", Change::reborn, old_session, "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 12) + Lines{"0\tfin"}, "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 12) + Lines{"0\tfin"}},
      {"truncated in place and written longer", Change::same_file, old_session, "",
       Lines{"0\tsesion 2"} + repeated("0\totro3", 20), "", Lines{"0\tsesion 2"} + repeated("0\totro3", 20)},
      {"rotated, its lines repeating", Change::new_file, Lines{"0\tsesion 1"} + repeated("1\trepite", 10), "",
       Lines{"0\tsesion 2"} + repeated("1\trepite", 40), "", Lines{"0\tsesion 2"} + repeated("1\trepite", 40)},
      {"a prepared file renamed over it, beginning with the old session's lines", Change::new_file,
       intro + Lines{"0\tpartida A"} + repeated("1\tpaso", 12), "",
       intro + Lines{"0\tpartida B"} + repeated("1\tpaso", 12) + Lines{"0\tnuevo"}, "",
       intro + Lines{"0\tpartida B"} + repeated("1\tpaso", 12) + Lines{"0\tnuevo"}},
      {"a new file exactly as long", Change::new_file, old_session, "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 12), "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 12)},
      {"a new file as long, its last line unfinished", Change::new_file, old_session, "",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 11), "1\tpas",
       Lines{"0\tsesion 2"} + intro + repeated("1\tpaso", 11)},
      {"a shorter new file", Change::new_file, old_session, "", Lines{"0\tcorta"}, "", Lines{"0\tcorta"}},
      // The same log written anew with more at its end, as a writer that replaces the
      // whole file for every line does: only what is new.
      {"the replacing writer", Change::new_file, old_session, "", old_session + Lines{"0\tnueva"}, "",
       Lines{"0\tnueva"}},
      {"the replacing writer, a line pending", Change::new_file, old_session, "1\tmedia l",
       old_session + Lines{"1\tmedia linea", "0\tnueva"}, "", Lines{"1\tmedia linea", "0\tnueva"}},
      {"the replacing writer, in place", Change::same_file, old_session, "", old_session + Lines{"0\tnueva"}, "",
       Lines{"0\tnueva"}},
  };
  for (const auto& c : cases) {
    for (const bool by_path : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (by_path ? ", identity by path" : ", identity by handle"));
      platform = {};
      follower = {};
      auto& file = platform.files[path];
      file.identity_in_status = by_path;
      file.inode = 10;
      file.born = 100;
      start_following(platform, path, follower);  // a new, empty log
      log() = log_of(c.first) + c.first_tail;
      ASSERT_EQ(poll_pass(), c.first);
      switch (c.change) {
        case Change::new_file:
          file.inode = 11;
          file.born = 101;
          break;
        case Change::reborn:
          file.born = 101;
          break;
        case Change::same_file:
          break;
      }
      log() = log_of(c.second) + c.second_tail;
      std::vector<std::string> lines = poll_pass();
      // A new log exactly as long is told only by an open file: the pass that finds it
      // grown reads it from its first byte.
      log() += "2\tdespues\n";
      for (auto& line : poll_pass()) lines.push_back(std::move(line));
      const std::string tail_line = c.second_tail.empty() ? "" : c.second_tail + "2\tdespues";
      Lines expected = c.spoken;
      expected.push_back(tail_line.empty() ? "2\tdespues" : tail_line);
      EXPECT_EQ(lines, expected);
    }
  }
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
      // Not only the last bytes read: a file that differs before them is a new log.
      {"the same last 64 bytes",
       true,
       "o\n" + std::string(64, '.'),
       "n\n" + std::string(64, '.') + "\nmore\n",
       {"n", "more"}},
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

TEST_F(LogFollowerTest, PastTheComparedPrefixAnotherFileIsTheLogWhenItsBeginningAndLastBytesAre) {
  // Only the first COMPARED_PREFIX bytes go into the digest; what follows them is told
  // by the last bytes read.
  const std::string start = std::string(COMPARED_PREFIX - 2, '.') + "\n";
  const std::string middle = "1\tuno\n" + std::string(100, ',') + "\n";
  const std::string end = "1\tfin\n";
  const struct {
    const char* label;
    std::string replacement;
    std::vector<std::string> lines;
  } cases[] = {
      {"the log with more", start + middle + end + "2\tnueva\n", {"2\tnueva"}},
      {"its beginning changed",
       "x" + start.substr(1) + middle + end + "2\tnueva\n",
       {"1\tuno", std::string(100, ','), "1\tfin", "2\tnueva"}},
      {"its last bytes changed",
       start + middle + "1\tFIN\n2\tnueva\n",
       {"1\tuno", std::string(100, ','), "1\tFIN", "2\tnueva"}},
      // Its blind spot: the middle is not compared.
      {"only its middle changed", start + "1\tdos\n" + std::string(100, ',') + "\n" + end + "2\tnueva\n", {"2\tnueva"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform = {};
    follower = {};
    auto& file = platform.files[path];
    file.inode = 1;
    log() = start;
    start_following(platform, path, follower);
    log() += middle + end;
    EXPECT_THAT(poll_pass(), ElementsAre("1\tuno", std::string(100, ','), "1\tfin"));
    file.inode = 2;
    log() = c.replacement;
    std::vector<std::string> lines = poll_pass();
    // The line of dots is too long to speak.
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ByteDigestTest, TheSameBytesHaveOneDigestHoweverTheyAreCut) {
  const std::string text = "0\tuna linea\n1\tla siguiente, algo mas larga\n";
  ByteDigest whole;
  whole.add(text);
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); second += 3) {
      ByteDigest cut;
      cut.add(std::string_view(text).substr(0, first));
      cut.add(std::string_view(text).substr(first, second - first));
      cut.add(std::string_view(text).substr(second));
      ASSERT_EQ(cut.value(), whole.value()) << first << " " << second;
    }
  }
  EXPECT_EQ(whole.length(), text.size());
  // One byte changed anywhere, one more or one less: another digest.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    changed[at] ^= 1;
    ByteDigest other;
    other.add(changed);
    EXPECT_NE(other.value(), whole.value()) << at;
  }
  ByteDigest shorter;
  shorter.add(std::string_view(text).substr(0, text.size() - 1));
  EXPECT_NE(shorter.value(), whole.value());
  ByteDigest zeros_a;
  zeros_a.add(std::string(3, '\0'));
  ByteDigest zeros_b;
  zeros_b.add(std::string(4, '\0'));
  EXPECT_NE(zeros_a.value(), zeros_b.value()) << "the length counts";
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
    EXPECT_EQ(follower.identity, (FileIdentity{1, 7, 0}));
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

TEST_F(LogFollowerTest, CharactersAcrossReadsOfOnePoll) {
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

TEST_F(LimitedFollowerTest, ABurstComesInChunksWithTheSameLinesAndOffsets) {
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

TEST_F(LimitedFollowerTest, ACharacterCutByTheChunkLimitComesOutWhole) {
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
      {"in one chunk, the next kept", {"x\n01234567890123\ny\n"}, {"x", "y"}},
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

TEST_F(LogFollowerTest, AChunkThatCannotBeHeldIsSkippedAndFollowingGoesOn) {
  // A sparse log of 2^63 bytes, read in one chunk: more than a string can ever hold.
  const FollowerLimits huge{.read_chunk = SIZE_MAX};
  const std::uint64_t sparse = std::uint64_t{1} << 63;
  log() = "perdida\n";
  platform.files[path].reported_size = sparse;
  follower.pending_bytes = "medio";
  auto result = poll_new_lines(platform, path, follower, huge);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, PollStep::out_of_memory);
  // Not tried again: the chunk (all of it where a size_t can count it) is given up.
  EXPECT_EQ(follower.read_offset, std::min<std::uint64_t>(sparse, SIZE_MAX));
  EXPECT_EQ(follower.pending_bytes, "");
  // Rewritten to an ordinary size, the log is followed again from its first byte.
  platform.files[path].reported_size.reset();
  log() += "sigue\n";
  EXPECT_THAT(poll(), ElementsAre("perdida", "sigue"));
}

}  // namespace
}  // namespace ta
