#include "speech/nvda_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_library_fixture.h"

namespace ta {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class NvdaOutputTest : public test_support::FakeLibraryTest {};

TEST_F(NvdaOutputTest, ALibraryWhoseNvdaIsNotRunningIsReleasedAndThereIsNoOutput) {
  // Only "nvdaControllerClient.dll" sits beside the test program.
  EXPECT_EQ(probe_nvda(false), nullptr);
  EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "nvdaController_testIfRunning\tnot running",
                                        "unload\tnvdaControllerClient.dll"));
}

TEST_F(NvdaOutputTest, WhileNvdaRunsTheOutputKeepsItsLibraryAndAsksOncePerCheck) {
  set_nvda_running(true);
  auto output = probe_nvda(false);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "NVDA");
  EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "nvdaController_testIfRunning\trunning"));

  clear_calls();
  EXPECT_TRUE(output->is_active());
  set_nvda_running(false);
  EXPECT_FALSE(output->is_active());
  set_nvda_running(true);
  EXPECT_TRUE(output->is_active());
  output->cancel();
  EXPECT_THAT(nvda_calls(),
              ElementsAre("nvdaController_testIfRunning\trunning", "nvdaController_testIfRunning\tnot running",
                          "nvdaController_testIfRunning\trunning", "nvdaController_cancelSpeech"));

  // Release calls nothing in the library before unloading it.
  clear_calls();
  output.reset();
  EXPECT_THAT(nvda_calls(), ElementsAre("unload\tnvdaControllerClient.dll"));
}

TEST_F(NvdaOutputTest, SpeakCancelsFirstWhenInterruptingAndShowsBrailleOnlyWhenSwitchedOn) {
  const char* const text = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string speak = std::string("nvdaController_speakText\t") + text;
  const std::string braille = std::string("nvdaController_brailleMessage\t") + text;
  const std::string cancel = "nvdaController_cancelSpeech";
  const struct {
    bool braille, interrupt;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, {speak}},
      {false, true, {cancel, speak}},
      {true, false, {speak, braille}},
      {true, true, {cancel, speak, braille}},
  };
  set_nvda_running(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "braille " << c.braille << ", interrupt " << c.interrupt);
    auto output = probe_nvda(c.braille);
    ASSERT_NE(output, nullptr);
    clear_calls();
    output->speak(text, c.interrupt);
    EXPECT_THAT(nvda_calls(), ElementsAreArray(c.calls));
  }
}

TEST_F(NvdaOutputTest, TwoOutputsOnOneLibraryKeepItLoadedUntilTheLastIsGone) {
  set_nvda_running(true);
  auto old_output = probe_nvda(false);
  auto new_output = probe_nvda(false);
  ASSERT_NE(old_output, nullptr);
  ASSERT_NE(new_output, nullptr);
  clear_calls();
  old_output.reset();
  EXPECT_THAT(nvda_calls(), IsEmpty());
  new_output->speak("sigue", false);
  new_output.reset();
  EXPECT_THAT(nvda_calls(), ElementsAre("nvdaController_speakText\tsigue", "unload\tnvdaControllerClient.dll"));
}

}  // namespace
}  // namespace ta
