// One bridge per log, against the real operating system: the lock of a log is held by
// one bridge at a time, whatever spelling of the path each was given, and is free
// again as soon as its holder is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/other_bridge.h"
#include "fakes/temp_folder.h"
#include "platform/log_lock_pair.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

using State = LockState;

using test_support::other_bridge_tries;

class LogLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    ASSERT_NE(system_platform().log_lock(log)->try_take(), State::unavailable);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  test_support::TempFolder folder;
  test_support::PrivateLockPlace place{folder.folder("run")};
  std::filesystem::path log = folder.path() / "ta-speech.log";
  std::filesystem::path previous_;
};

TEST_F(LogLockTest, OneHolderPerLogWhateverTheSpellingOfItsPath) {
  auto first = system_platform().log_lock(log);
  ASSERT_EQ(first->try_take(), State::held);
  EXPECT_EQ(first->try_take(), State::held) << "held stays held";
  std::vector<std::filesystem::path> same = {"ta-speech.log", "./sub/../ta-speech.log",
                                             folder.path() / "." / "ta-speech.log"};
  if (test_support::NAMES_IGNORE_CASE) {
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

TEST_F(LogLockTest, AHardLinkOrALinkToTheFileNamesTheSameLock) {
  // Another folder, another name: only the file's own identity tells it is this log.
  std::ofstream(log) << "x\n";
  const auto elsewhere = folder.folder("elsewhere");
  std::filesystem::create_hard_link(log, elsewhere / "otro-nombre.log");
  std::filesystem::create_hard_link(log, folder.path() / "vecino.log");
  auto first = system_platform().log_lock(log);
  ASSERT_EQ(first->try_take(), State::held);
  std::vector<std::filesystem::path> same = {elsewhere / "otro-nombre.log", folder.path() / "vecino.log"};
  // A link to the file itself, where the system lets a test make one.
  std::error_code no_link;
  std::filesystem::create_symlink(log, elsewhere / "enlace.log", no_link);
  if (!no_link) same.push_back(elsewhere / "enlace.log");
  for (const auto& spelling : same) {
    SCOPED_TRACE(spelling.string());
    EXPECT_EQ(other_bridge_tries(spelling), State::busy);
  }
  first.reset();
  EXPECT_EQ(other_bridge_tries(elsewhere / "otro-nombre.log"), State::held) << "the first one's end frees both";
}

TEST_F(LogLockTest, ABridgeThatStartedThroughAHardLinkHoldsTheLogForEveryName) {
  // The other order: the first one came by the link, the second by the log's own path.
  std::ofstream(log) << "x\n";
  const auto link = folder.folder("elsewhere") / "ta-speech.log";
  std::filesystem::create_hard_link(log, link);
  auto first = system_platform().log_lock(link);
  ASSERT_EQ(first->try_take(), State::held);
  EXPECT_EQ(other_bridge_tries(log), State::busy);
}

TEST_F(LogLockTest, ABridgeStartedBeforeTheLogsFoldersWereMadeMeetsEveryLaterOne) {
  // The game's first run: the player started a bridge by hand, then the game made its
  // folders and started its own bridge, through whatever spelling it has.
  const auto documents = folder.path() / "Documentos";
  const auto missing = documents / "Tarvik" / "ta-speech.log";
  auto first = system_platform().log_lock(missing);
  ASSERT_EQ(first->try_take(), State::held);
  EXPECT_EQ(other_bridge_tries(missing), State::busy) << "before the folders exist";
  std::filesystem::create_directories(documents / "Tarvik");
  std::vector<std::filesystem::path> same = {missing, "Documentos/./Tarvik/../Tarvik/ta-speech.log"};
  if (test_support::NAMES_IGNORE_CASE) same.push_back(folder.path() / "DOCUMENTOS" / "tarvik" / "TA-SPEECH.LOG");
  // Through a link to a folder above it, where the system lets a test make one.
  std::error_code no_link;
  std::filesystem::create_directory_symlink(documents, folder.path() / "enlace", no_link);
  if (!no_link) same.push_back(folder.path() / "enlace" / "Tarvik" / "ta-speech.log");
  const auto each_is_busy = [&](const char* when) {
    for (const auto& spelling : same) {
      SCOPED_TRACE(std::string(when) + ": " + spelling.string());
      EXPECT_EQ(other_bridge_tries(spelling), State::busy);
    }
  };
  each_is_busy("the folders made");
  std::ofstream(missing) << "x\n";
  each_is_busy("the log made");
  first.reset();
  EXPECT_EQ(other_bridge_tries(same.back()), State::held) << "the first one's end frees it";
}

// A lock that answers what it is told to.
struct ScriptedLock final : LogLock {
  ScriptedLock(State answer, int* tries) : answer_(answer), tries_(tries) {}
  State try_take() override {
    ++*tries_;
    return answer_;
  }
  State answer_;
  int* tries_;
};

TEST(LogLockPair, BusyWhileEitherIsBusyAndANameTakenIsSaid) {
  constexpr std::optional<State> NONE;
  const struct {
    State by_name;
    std::optional<State> by_file;
    State expected;
    bool file_tried;
  } cases[] = {
      {State::held, State::held, State::held, true},
      {State::held, NONE, State::held, false},
      {State::busy, State::held, State::busy, false},  // the folder's lock first, always
      {State::held, State::busy, State::busy, true},
      {State::unavailable, State::busy, State::busy, true},
      {State::name_taken, State::busy, State::busy, true},
      {State::name_taken, State::held, State::name_taken, true},
      {State::held, State::name_taken, State::name_taken, true},
      {State::unavailable, State::held, State::held, true},
      {State::unavailable, NONE, State::unavailable, false},
      {State::unavailable, State::unavailable, State::unavailable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.by_name) << " "
                                      << (c.by_file ? static_cast<int>(*c.by_file) : -1));
    int name_tries = 0;
    int file_tries = 0;
    LogLockPair pair(std::make_unique<ScriptedLock>(c.by_name, &name_tries),
                     c.by_file ? std::make_unique<ScriptedLock>(*c.by_file, &file_tries) : nullptr);
    EXPECT_EQ(pair.try_take(), c.expected);
    EXPECT_EQ(name_tries, 1);
    EXPECT_EQ(file_tries, c.file_tried ? 1 : 0);
  }
}

TEST_F(LogLockTest, AnEmptyPathHasNoLock) { EXPECT_EQ(system_platform().log_lock("")->try_take(), State::unavailable); }

}  // namespace
}  // namespace ta
