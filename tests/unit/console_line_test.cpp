// What reaches the console: log_message's line with no control character of the log
// in it, and the console writer that never lets a stuck standard output hold up the
// bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/log_message.h"
#include "fakes/fake_platform.h"
#include "platform/console_writer.h"
#include "platform/launch.h"

namespace ta {
namespace {

using namespace std::chrono_literals;

const std::string R = std::string(REPLACEMENT_CHARACTER);

TEST(ConsoleSafeText, EveryControlButTabBecomesAReplacementCharacter) {
  struct Case {
    const char* label;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text and TAB stay", "Abriendo URL:\thttps://ejemplo.es/año/日本",
       "Abriendo URL:\thttps://ejemplo.es/año/日本"},
      {"ESC of a colour sequence", "a\x1B[31mrojo\x1B[0m", "a" + R + "[31mrojo" + R + "[0m"},
      {"BEL", "ding\x07", "ding" + R},
      {"window title sequence", "\x1B]0;titulo\x07", R + "]0;titulo" + R},
      {"CR and LF would start a line of their own", "a\rb\nc", "a" + R + "b" + R + "c"},
      {"NUL", std::string("a\0b", 3), "a" + R + "b"},
      {"first and last C0", std::string("\x00\x1F", 2), R + R},
      {"DEL", "a\x7F", "a" + R},
      {"C1: first, CSI and last",
       "\xC2\x80\xC2\x9B"
       "2J\xC2\x9F",
       R + R + "2J" + R},
      {"just above C1 stays", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
      {"lone C1 byte is ill-formed",
       "a\x9B"
       "2J",
       "a" + R + "2J"},
      {"ill-formed text", "x\xFFy\xC3", "x" + R + "y" + R},
      {"U+FFFD itself stays", R, R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(console_safe_text(c.input), c.expected);
  }
}

TEST(ConsoleSafeText, LogMessageIsTheOneDoor) {
  test_support::FakePlatform platform;
  log_message(platform, "@open: documento desconocido '\x1B[2J\x07'");
  ASSERT_EQ(platform.console.size(), 1u);
  EXPECT_EQ(platform.console[0], "[ta-bridge] @open: documento desconocido '" + R + "[2J" + R + "'");
}

// A standard output that nobody reads: every write blocks until the test opens the gate.
struct StuckConsole {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::string> written;
  std::atomic<int> entered{0};
};
StuckConsole* stuck = nullptr;

void stuck_write(std::string_view line) {
  ++stuck->entered;
  std::unique_lock lock(stuck->mutex);
  stuck->changed.wait(lock, [] { return stuck->open; });
  stuck->written.emplace_back(line);
}

class ConsoleWriterTest : public ::testing::Test {
 protected:
  ConsoleWriterTest() { stuck = &console_; }
  ~ConsoleWriterTest() override {
    open_gate();
    stuck = nullptr;
  }
  void open_gate() {
    {
      const std::lock_guard lock(console_.mutex);
      console_.open = true;
    }
    console_.changed.notify_all();
  }
  // Everything written, in order, whatever the writes it took.
  std::string written() {
    const std::lock_guard lock(console_.mutex);
    std::string all;
    for (const auto& piece : console_.written) all += piece;
    return all;
  }
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  StuckConsole console_;
};

TEST_F(ConsoleWriterTest, AStuckConsoleCostsOnlyTheLinesBeyondTheQueue) {
  ConsoleWriter writer(stuck_write);
  ASSERT_TRUE(writer.write_line("0\n"));
  // The first line is taken by the writer's thread and stays in its write.
  ASSERT_TRUE(eventually([&] { return console_.entered == 1; }));
  std::size_t taken = 0;
  for (int i = 1; i <= 2000; ++i) taken += writer.write_line(std::to_string(i) + "\n") ? 1 : 0;
  EXPECT_EQ(taken, MAX_QUEUED_CONSOLE_LINES);
  EXPECT_FALSE(writer.flush(50ms));
  open_gate();
  ASSERT_TRUE(writer.flush(10s));
  // In order, whole, and the dropped ones are the newest.
  std::string expected;
  for (std::size_t i = 0; i <= MAX_QUEUED_CONSOLE_LINES; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(written(), expected);
  // Room again once the console has caught up.
  EXPECT_TRUE(writer.write_line("otra\n"));
  ASSERT_TRUE(writer.flush(10s));
  EXPECT_EQ(written(), expected + "otra\n");
  // Whole lines in each write, never more than one write's worth unless a line is longer.
  const std::lock_guard lock(console_.mutex);
  for (const auto& piece : console_.written) {
    EXPECT_TRUE(piece.ends_with('\n'));
    EXPECT_LE(piece.size(), CONSOLE_WRITE_BYTES);
  }
}

TEST_F(ConsoleWriterTest, TheQueuedBytesAreBoundedButOneLongLineAloneIsTaken) {
  ConsoleWriter writer(stuck_write);
  ASSERT_TRUE(writer.write_line("0\n"));
  ASSERT_TRUE(eventually([&] { return console_.entered == 1; }));
  const std::string half(MAX_QUEUED_CONSOLE_BYTES / 2, 'x');
  const std::string huge(3 * MAX_QUEUED_CONSOLE_BYTES, 'y');
  EXPECT_TRUE(writer.write_line(huge));   // nothing waits: taken, whatever its size
  EXPECT_FALSE(writer.write_line(half));  // would go past the bound
  open_gate();
  ASSERT_TRUE(writer.flush(10s));
  EXPECT_TRUE(writer.write_line(half));
  EXPECT_TRUE(writer.write_line(half));
  ASSERT_TRUE(writer.flush(10s));
  EXPECT_EQ(written(), "0\n" + huge + half + half);
  const std::lock_guard lock(console_.mutex);
  EXPECT_EQ(console_.written[1], huge);  // a longer line goes alone
}

TEST_F(ConsoleWriterTest, DestroyingTheWriterWritesWhatIsQueued) {
  open_gate();
  {
    ConsoleWriter writer(stuck_write);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer.write_line(std::to_string(i) + "\n"));
  }
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(written(), expected);
}

TEST(StartBudget, AtMostFourStartsInAnyOneSecond) {
  using Clock = MonotonicClock;
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  struct Step {
    Clock::duration at;
    bool allowed;
  };
  const Step steps[] = {
      {0ms, true},     {0ms, true},     {100ms, true},   {900ms, true},  {999ms, false},
      {1000ms, true},  {1000ms, true},  // the two starts at 0 are a second old
      {1099ms, false}, {1100ms, true},  {1899ms, false}, {1900ms, true}, {1999ms, false},
      {2000ms, true},  {5000ms, true},  {5000ms, true},  {5000ms, true}, {5000ms, true},
      {5000ms, false}, {5999ms, false}, {6000ms, true},
  };
  StartBudget budget;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count());
    EXPECT_EQ(budget.try_start(t0 + step.at), step.allowed);
  }
}

}  // namespace
}  // namespace ta
