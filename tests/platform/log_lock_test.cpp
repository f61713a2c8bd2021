// One bridge per log, against the real operating system: the lock of a log is held by
// one bridge at a time, whatever spelling of the path each was given, and is free
// again as soon as its holder is gone.
#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

using State = LogLock::State;

class LogLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    ASSERT_NE(system_platform().log_lock(log)->try_take(), State::unavailable);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  testing::TempFolder folder;
  testing::PrivateLockPlace place{folder.folder("run")};
  std::filesystem::path log = folder.path() / "ta-speech.log";
  std::filesystem::path previous_;
};

TEST_F(LogLockTest, OneHolderPerLogWhateverTheSpellingOfItsPath) {
  auto first = system_platform().log_lock(log);
  ASSERT_EQ(first->try_take(), State::held);
  EXPECT_EQ(first->try_take(), State::held) << "held stays held";
  std::vector<std::filesystem::path> same = {"ta-speech.log", "./sub/../ta-speech.log", folder.path() / "." / "ta-speech.log"};
  if (testing::NAMES_IGNORE_CASE) {
    same.push_back("TA-SPEECH.LOG");
    same.push_back(folder.path() / "Ta-Speech.Log");
  }
  for (const auto& spelling : same) {
    SCOPED_TRACE(spelling.string());
    EXPECT_EQ(system_platform().log_lock(spelling)->try_take(), State::busy);
  }
  EXPECT_EQ(system_platform().log_lock(folder.path() / "otro.log")->try_take(), State::held);
  first.reset();
  auto second = system_platform().log_lock("ta-speech.log");
  EXPECT_EQ(second->try_take(), State::held) << "the first one's end frees it";
}

TEST_F(LogLockTest, AWaitingBridgeTakesItTheMomentItIsFree) {
  auto first = system_platform().log_lock(log);
  ASSERT_EQ(first->try_take(), State::held);
  auto waiting = system_platform().log_lock(log);
  EXPECT_EQ(waiting->try_take(), State::busy);
  EXPECT_EQ(waiting->try_take(), State::busy);
  first.reset();
  EXPECT_EQ(waiting->try_take(), State::held);
}

TEST_F(LogLockTest, AnEmptyPathHasNoLock) {
  EXPECT_EQ(system_platform().log_lock("")->try_take(), State::unavailable);
}

}  // namespace
}  // namespace ta
