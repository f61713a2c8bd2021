// One bridge per log, against the real operating system: the lock of a log is held by
// one bridge at a time, whatever spelling of the path each was given, and is free
// again as soon as its holder is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/temp_folder.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

using State = LockState;

// What another bridge finds when it tries the lock of `path`. On a thread of its own,
// since a Windows mutex is its owning thread's to take again.
State other_bridge_tries(const std::filesystem::path& path) {
  State state = State::unavailable;
  std::thread other([&] { state = system_platform().log_lock(path)->try_take(); });
  other.join();
  return state;
}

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
    EXPECT_EQ(other_bridge_tries(spelling), State::busy);
  }
  EXPECT_EQ(other_bridge_tries(folder.path() / "otro.log"), State::held);
  first.reset();
  EXPECT_EQ(other_bridge_tries("ta-speech.log"), State::held) << "the first one's end frees it";
}

TEST_F(LogLockTest, AWaitingBridgeTakesItTheMomentItIsFree) {
  auto first = system_platform().log_lock(log);
  ASSERT_EQ(first->try_take(), State::held);
  std::atomic<int> busy{0};
  std::atomic<bool> taken{false};
  std::thread waiting([&] {
    auto lock = system_platform().log_lock(log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    State state;
    while ((state = lock->try_take()) == State::busy && std::chrono::steady_clock::now() < deadline) {
      ++busy;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    taken = state == State::held;
  });
  while (busy < 3 && !taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(taken) << "taken while the first held it";
  first.reset();
  waiting.join();
  EXPECT_TRUE(taken);
}

TEST_F(LogLockTest, AnEmptyPathHasNoLock) {
  EXPECT_EQ(system_platform().log_lock("")->try_take(), State::unavailable);
}

}  // namespace
}  // namespace ta
