#include "speech/tolk_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_library_fixture.h"

namespace ta {
namespace {

using ::testing::ElementsAre;

class TolkOutputTest : public testing::FakeLibraryTest {};

TEST_F(TolkOutputTest, ATolkThatIsNotLoadedIsReleasedAtOnce) {
  EXPECT_EQ(probe_tolk(), nullptr);
  EXPECT_THAT(tolk_calls(),
              ElementsAre("load\tTolk.dll", "Tolk_Load", "Tolk_IsLoaded\tfalse", "unload\tTolk.dll"));
}

TEST_F(TolkOutputTest, TheOutputLastsWhileTolkIsLoadedAndSpeaksWithOneCall) {
  set_tolk_loaded(true);
  auto output = probe_tolk();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "Tolk");
  EXPECT_THAT(tolk_calls(), ElementsAre("load\tTolk.dll", "Tolk_Load", "Tolk_IsLoaded\ttrue"));

  clear_calls();
  output->speak("Caf\xC3\xA9 \xF0\x9F\x98\x80", true);
  output->speak("sin prisa", false);
  output->cancel();
  EXPECT_TRUE(output->is_active());
  set_tolk_loaded(false);
  EXPECT_FALSE(output->is_active());
  EXPECT_THAT(tolk_calls(), ElementsAre("Tolk_Output\ttrue\tCaf\xC3\xA9 \xF0\x9F\x98\x80", "Tolk_Output\tfalse\tsin prisa",
                                        "Tolk_Silence", "Tolk_IsLoaded\ttrue", "Tolk_IsLoaded\tfalse"));

  clear_calls();
  output.reset();
  EXPECT_THAT(tolk_calls(), ElementsAre("unload\tTolk.dll"));
}

}  // namespace
}  // namespace ta
