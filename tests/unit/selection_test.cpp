#include "speech/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_output.h"
#include "speech/null_output.h"

namespace ta {
namespace {

using ::testing::ElementsAreArray;

TEST(SelectOutput, FirstProbeThatYieldsWinsAndLaterOnesAreNotCalled) {
  const struct {
    bool nvda, tolk, voice;
    const char* chosen;
    std::vector<std::string> called;
  } cases[] = {
      {true, true, true, "NVDA", {"nvda"}},
      {false, true, true, "Tolk", {"nvda", "tolk"}},
      {false, false, true, "SAPI", {"nvda", "tolk", "voice"}},
      {false, false, false, "ninguno", {"nvda", "tolk", "voice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    auto journal = std::make_shared<test_support::OutputJournal>();
    std::vector<std::string> called;
    auto probe = [&](const char* label, const char* name, bool yields) {
      return [&called, journal, label, name, yields](bool) -> std::unique_ptr<SpeechOutput> {
        called.emplace_back(label);
        if (!yields) return nullptr;
        return std::make_unique<test_support::RecordingOutput>(name, journal);
      };
    };
    const OutputProbes probes{probe("nvda", "NVDA", c.nvda), probe("tolk", "Tolk", c.tolk),
                              probe("voice", "SAPI", c.voice)};
    auto output = select_output(false, probes);
    EXPECT_EQ(output->name(), c.chosen);
    EXPECT_THAT(called, ElementsAreArray(c.called));
  }
}

TEST(SelectOutput, OnlyNvdaIsGivenTheBrailleFlag) {
  bool nvda_braille = false;
  const OutputProbes probes{[&](bool braille) -> std::unique_ptr<SpeechOutput> {
                              nvda_braille = braille;
                              return nullptr;
                            },
                            nullptr, nullptr};
  EXPECT_EQ(select_output(true, probes)->name(), "ninguno");
  EXPECT_TRUE(nvda_braille);
}

TEST(SelectOutput, AnEmptyProbeIsPassedOverAndTheWalkGoesOn) {
  auto journal = std::make_shared<test_support::OutputJournal>();
  const OutputProbes probes{nullptr, [journal](bool) -> std::unique_ptr<SpeechOutput> {
                              return std::make_unique<test_support::RecordingOutput>("Tolk", journal);
                            }};
  EXPECT_EQ(select_output(false, probes)->name(), "Tolk");
}

TEST(NullOutput, SilentAndNeverActive) {
  auto first = select_output(false, OutputProbes{});
  auto second = select_output(false, OutputProbes{});
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->name(), second->name());
  first->speak("hola", true);
  first->cancel();
  EXPECT_FALSE(first->is_active());
}

}  // namespace
}  // namespace ta
