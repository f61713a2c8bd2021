// The follower on real files of the operating system, while a writer with its own open
// handle appends, truncates, renames and deletes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/log_follower.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

using test_support::TempFolder;
using test_support::TestWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RealFileFollowerTest : public ::testing::Test {
 protected:
  std::vector<std::string> poll() {
    auto lines = poll_new_lines(system_platform(), log, follower);
    EXPECT_TRUE(lines.has_value()) << (lines ? 0 : lines.error().error.code);
    return lines ? lines->to_vector() : std::vector<std::string>{};
  }

  TempFolder folder;
  std::filesystem::path log = folder.path() / "ta-speech.log";
  LogFollower follower;
};

TEST_F(RealFileFollowerTest, AFileThatDoesNotExistFailsWithTheSystemsCode) {
  auto result = poll_new_lines(system_platform(), log, follower);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, PollStep::open);
  EXPECT_NE(result.error().error.code, 0);
  EXPECT_FALSE(std::filesystem::exists(log)) << "polling must never create the log";
  EXPECT_FALSE(system_platform().file_status(log));
}

TEST_F(RealFileFollowerTest, AppendsPartialLinesAndLineEnds) {
  TestWriter writer(log);
  ASSERT_TRUE(writer.append("uno\r\ndos\n\n\r\ntr"));
  EXPECT_THAT(poll(), ElementsAre("uno", "dos"));
  EXPECT_THAT(poll(), IsEmpty());
  ASSERT_TRUE(writer.append("es\n"));
  EXPECT_THAT(poll(), ElementsAre("tres"));
  EXPECT_EQ(system_platform().file_status(log)->size, follower.read_offset);
}

TEST_F(RealFileFollowerTest, TruncationAndAShorterRewrite) {
  TestWriter writer(log);
  ASSERT_TRUE(writer.append("una linea larga\nsin fin"));
  EXPECT_THAT(poll(), ElementsAre("una linea larga"));
  ASSERT_TRUE(writer.truncate(0));
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_EQ(follower.read_offset, 0u);
  EXPECT_EQ(follower.pending_bytes, "");
  ASSERT_TRUE(writer.append("nueva\n"));
  EXPECT_THAT(poll(), ElementsAre("nueva"));
}

TEST_F(RealFileFollowerTest, TheWriterRenamesAndDeletesWhileItsHandleIsOpen) {
  {
    TestWriter writer(log);
    ASSERT_TRUE(writer.append("antes\n"));
    EXPECT_THAT(poll(), ElementsAre("antes"));
    const auto moved = folder.path() / "old.log";
    std::error_code error;
    std::filesystem::rename(log, moved, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_FALSE(poll_new_lines(system_platform(), log, follower));
    std::filesystem::rename(moved, log, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(writer.append("despues\n"));
    EXPECT_THAT(poll(), ElementsAre("despues"));
    std::filesystem::remove(log, error);
    ASSERT_FALSE(error) << error.message();
  }
  EXPECT_FALSE(poll_new_lines(system_platform(), log, follower));
  TestWriter again(log);
  ASSERT_TRUE(again.append("otra vez\n"));
  EXPECT_THAT(poll(), ElementsAre("otra vez"));
}

TEST_F(RealFileFollowerTest, NeverStandsInTheWayOfTheWriter) {
  // Polls and writer actions interleaved closely: each one must succeed.
  TestWriter writer(log);
  std::vector<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(writer.append("linea " + std::to_string(i) + "\n"));
    for (auto& line : poll()) seen.push_back(line);
    if (i % 50 == 49) {
      ASSERT_TRUE(writer.truncate(0));
      for (auto& line : poll()) seen.push_back(line);
    }
  }
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen.back(), "linea 199");
}

TEST_F(RealFileFollowerTest, AFileMadeOnTheInodeNumberJustFreedIsAnotherFile) {
  // Made and deleted until the file system gives the old number again; a file system
  // that never does, or a platform that tells no birth time (Windows, whose file index is
  // new for a new file, and Wine, whose file index is the inode number), has nothing to
  // show here.
  const auto opened_identity = [&]() -> std::optional<FileIdentity> {
    auto opened = system_platform().open_for_reading(log);
    if (!opened || !(*opened)->size()) return std::nullopt;
    return (*opened)->identity();
  };
  std::ofstream(log) << "vieja\n";
  const auto old = opened_identity();
  ASSERT_TRUE(old);
  if (old->born == 0) GTEST_SKIP() << "no birth time here";
  for (int i = 0; i < 200; ++i) {
    std::filesystem::remove(log);
    std::ofstream(log) << "nueva\n";
    const auto by_path = system_platform().file_status(log)->identity;
    ASSERT_TRUE(by_path);
    if (by_path->file != old->file) continue;
    EXPECT_NE(*by_path, *old);
    EXPECT_EQ(opened_identity(), by_path) << "the path and the handle tell the same";
    return;
  }
  GTEST_SKIP() << "the inode number never came back";
}

TEST_F(RealFileFollowerTest, FileSizeAtStartUpFollowsTheFile) {
  std::ofstream(log, std::ios::binary) << "12345";
  EXPECT_EQ(system_platform().file_status(log).value_or(FileStatus{}).size, 5u);
  EXPECT_TRUE(system_platform().path_exists(log));
  EXPECT_TRUE(system_platform().path_exists(folder.path()));
  EXPECT_FALSE(system_platform().path_exists(folder.path() / "nope"));
}

TEST_F(RealFileFollowerTest, AFolderIsNotALog) {
  std::filesystem::create_directory(log);
  EXPECT_FALSE(poll_new_lines(system_platform(), log, follower).has_value());
}

TEST(SystemPlatform, PauseIsAboutFifteenMilliseconds) {
  // Not a timing test: only that the pause really waits, and not for ages.
  auto& platform = system_platform();
  const auto start = platform.now();
  for (int i = 0; i < 4; ++i) platform.pause_and_reap();
  const auto elapsed = platform.now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(4 * 14));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ta
