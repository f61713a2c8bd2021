#include "speech/tolk_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_library_fixture.h"

namespace ta {
namespace {

using ::testing::ElementsAre;

class TolkOutputTest : public test_support::FakeLibraryTest {};

TEST_F(TolkOutputTest, ATolkThatIsNotLoadedIsReleasedAtOnce) {
  EXPECT_EQ(probe_tolk(), nullptr);
  EXPECT_THAT(tolk_calls(), ElementsAre("load\tTolk.dll", "Tolk_Load", "Tolk_TrySAPI\ttrue", "Tolk_IsLoaded\tfalse",
                                        "unload\tTolk.dll"));
}

TEST_F(TolkOutputTest, TheOutputLastsWhileTolkIsLoadedAndSpeaksWithOneCall) {
  set_tolk_reader(true);
  auto output = probe_tolk();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "Tolk");
  EXPECT_THAT(tolk_calls(), ElementsAre("load\tTolk.dll", "Tolk_Load", "Tolk_TrySAPI\ttrue", "Tolk_IsLoaded\ttrue"));

  clear_calls();
  output->speak("Caf\xC3\xA9 \xF0\x9F\x98\x80", true);
  output->speak("sin prisa", false);
  output->cancel();
  EXPECT_TRUE(output->is_active());
  EXPECT_THAT(tolk_calls(),
              ElementsAre("Tolk_Output\ttrue\tCaf\xC3\xA9 \xF0\x9F\x98\x80\treader",
                          "Tolk_Output\tfalse\tsin prisa\treader", "Tolk_Silence", "Tolk_IsLoaded\ttrue"));

  clear_calls();
  output.reset();
  EXPECT_THAT(tolk_calls(), ElementsAre("unload\tTolk.dll"));
}

// Tolk_IsLoaded says only that Tolk_Load ran: without a reader, what keeps the lines
// audible is Tolk's own voice, switched on at the probe, and Tolk moves between the
// reader and that voice by itself while the output stays.
TEST_F(TolkOutputTest, WithoutAReaderTolksVoiceSpeaksUntilAReaderRunsAndAfterItGoes) {
  set_tolk_reader(false);
  auto output = probe_tolk();
  ASSERT_NE(output, nullptr);
  output->speak("sin lector", true);
  set_tolk_reader(true);
  output->speak("con lector", true);
  set_tolk_reader(false);
  output->speak("otra vez sin", false);
  EXPECT_TRUE(output->is_active());
  EXPECT_THAT(tolk_calls(), ElementsAre("load\tTolk.dll", "Tolk_Load", "Tolk_TrySAPI\ttrue", "Tolk_IsLoaded\ttrue",
                                        "Tolk_Output\ttrue\tsin lector\tvoice", "Tolk_Output\ttrue\tcon lector\treader",
                                        "Tolk_Output\tfalse\totra vez sin\tvoice", "Tolk_IsLoaded\ttrue"));
}

// Tolk reaches NVDA only through the library names it knows; the bridge may reach an
// NVDA that Tolk never will, and then Tolk's voice must not stay over it.
TEST_F(TolkOutputTest, ATolkSpeakingOnlyThroughItsVoiceGivesWayWhenNvdaCanBeReached) {
  const struct {
    const char* label;
    bool reader, nvda_reachable;
    bool active;
    int asked;  // how often the bridge looked for NVDA
  } cases[] = {
      {"voice, NVDA out of reach", false, false, true, 1},
      {"voice, NVDA reachable", false, true, false, 1},
      {"a reader, NVDA reachable", true, true, true, 0},
      {"a reader, NVDA out of reach", true, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    set_tolk_reader(c.reader);
    int asked = 0;
    auto output = probe_tolk(nullptr, [&] {
      ++asked;
      return c.nvda_reachable;
    });
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(asked, 0) << "the probe itself does not look for NVDA";
    EXPECT_EQ(output->is_active(), c.active);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(TolkOutputTest, ACheckAsksTolkWhoSpeaksAndLooksForNvdaOnlyAfterwards) {
  set_tolk_reader(false);
  std::vector<std::string> tolk_calls_when_asked;
  auto output = probe_tolk(nullptr, [&] {
    tolk_calls_when_asked = tolk_calls();
    return true;
  });
  ASSERT_NE(output, nullptr);
  clear_calls();
  EXPECT_FALSE(output->is_active());
  EXPECT_THAT(tolk_calls_when_asked, ElementsAre("Tolk_IsLoaded\ttrue", "Tolk_DetectScreenReader\tvoice"));
}

// The ask behind Tolk's giving way is a call to NVDA, which may never return.
TEST(BoundedNvdaReachableTest, AnAskThatHangsIsNoWithinTheBoundAndIsNotRepeatedUntilItReturns) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> asks{0};
  auto reachable = bounded_nvda_reachable(
      [&] {
        ++asks;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return true;
      },
      std::chrono::milliseconds(50));
  EXPECT_FALSE(reachable());
  EXPECT_FALSE(reachable());
  EXPECT_EQ(asks.load(), 1);
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // Once the hung ask returned, the next one asks again and is answered.
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    answered = reachable();
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(asks.load(), 2);
}

TEST(BoundedNvdaReachableTest, AnAskThatReturnsIsAnsweredAsItSays) {
  for (const bool reachable : {true, false}) {
    EXPECT_EQ(bounded_nvda_reachable([reachable] { return reachable; }, std::chrono::seconds(10))(), reachable);
  }
}

}  // namespace
}  // namespace ta
