// The JAWS output against a JAWS of the test's own: a window that exists or not, and an
// automation object that records every call.
#include "speech/jaws_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/library_diagnosis.h"
#include "speech/wide_text.h"

namespace ta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Call {
  std::string method;
  std::u16string text;
  bool flush = false;
  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& c, std::ostream* out) {
  *out << "{" << c.method << ", ";
  for (char16_t unit : c.text) *out << (unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
  *out << ", " << c.flush << "}";
}

// One JAWS: its window, whether its object can be made, and what the object was asked.
struct FakeJaws {
  bool window = true;
  bool object_registered = true;
  bool calls_fail = false;
  int objects_made = 0;
  int objects_alive = 0;
  std::vector<Call> calls;
};

class RecordingApi final : public JawsApi {
 public:
  explicit RecordingApi(FakeJaws& jaws) : jaws_(jaws) { ++jaws_.objects_alive; }
  ~RecordingApi() override { --jaws_.objects_alive; }
  bool say_string(std::u16string_view text, bool flush) override {
    jaws_.calls.push_back({"SayString", std::u16string(text), flush});
    return !jaws_.calls_fail;
  }
  bool stop_speech() override {
    jaws_.calls.push_back({"StopSpeech", {}, false});
    return !jaws_.calls_fail;
  }
  bool run_function(std::u16string_view call) override {
    jaws_.calls.push_back({"RunFunction", std::u16string(call), false});
    return !jaws_.calls_fail;
  }

 private:
  FakeJaws& jaws_;
};

JawsSystem system_of(FakeJaws& jaws) {
  return {.window_present = [&jaws] { return jaws.window; },
          .create_api = [&jaws]() -> std::unique_ptr<JawsApi> {
            ++jaws.objects_made;
            if (!jaws.object_registered) return nullptr;
            return std::make_unique<RecordingApi>(jaws);
          }};
}

std::u16string wide(std::string_view text) {
  auto units = to_wide_nul(text);
  return {units.begin(), units.end() - 1};
}

TEST(JawsOutput, OnlyWhileTheWindowExistsAndItsObjectCanBeMade) {
  const struct {
    const char* label;
    bool window;
    bool registered;
    int objects_made;
    bool yields;
    bool reason;
  } cases[] = {
      {"no window: the object is not even asked for", false, true, 0, false, false},
      {"window and object", true, true, 1, true, false},
      {"window without the object", true, false, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeJaws jaws;
    jaws.window = c.window;
    jaws.object_registered = c.registered;
    ReaderNotices notices;
    auto output = probe_jaws(false, &notices, system_of(jaws));
    EXPECT_EQ(output != nullptr, c.yields);
    if (output) {
      EXPECT_EQ(output->name(), "JAWS");
    }
    EXPECT_EQ(jaws.objects_made, c.objects_made);
    EXPECT_EQ(jaws.objects_alive, c.yields ? 1 : 0);
    if (c.reason) {
      EXPECT_THAT(notices.take(), ElementsAre(jaws_without_object_line()));
    } else {
      EXPECT_THAT(notices.take(), IsEmpty());
    }
  }
}

TEST(JawsOutput, TheReasonIsToldOnceHoweverOftenTheProbeFails) {
  FakeJaws jaws;
  jaws.object_registered = false;
  ReaderNotices notices;
  std::vector<std::string> told;
  for (int check = 0; check < 4; ++check) {
    EXPECT_EQ(probe_jaws(false, &notices, system_of(jaws)), nullptr);
    for (auto& line : notices.take()) told.push_back(std::move(line));
  }
  EXPECT_EQ(jaws.objects_made, 4) << "every check tries the object again";
  EXPECT_THAT(told, ElementsAre(jaws_without_object_line()));
  // A probe without notices says nothing and still fails cleanly.
  EXPECT_EQ(probe_jaws(false, nullptr, system_of(jaws)), nullptr);
}

TEST(JawsOutput, SpeechFlushesOnlyWhenInterruptingAndCancelStopsIt) {
  FakeJaws jaws;
  auto output = probe_jaws(false, nullptr, system_of(jaws));
  ASSERT_NE(output, nullptr);
  output->speak("hola", false);
  output->speak("adiós \xF0\x9F\x98\x80", true);
  output->cancel();
  EXPECT_THAT(jaws.calls, ElementsAre(Call{"SayString", u"hola", false}, Call{"SayString", u"adiós \U0001F600", true},
                                      Call{"StopSpeech", {}, false}));
}

TEST(JawsOutput, ACallJawsRefusesLeavesTheOutputInUse) {
  FakeJaws jaws;
  jaws.calls_fail = true;
  auto output = probe_jaws(true, nullptr, system_of(jaws));
  ASSERT_NE(output, nullptr);
  output->speak("uno", true);
  output->cancel();
  jaws.calls_fail = false;
  output->speak("dos", false);
  EXPECT_TRUE(output->is_active());
  ASSERT_EQ(jaws.calls.size(), 5u);
  EXPECT_EQ(jaws.calls.back(), (Call{"RunFunction", u"BrailleString(\"dos\")", false}));
}

TEST(JawsOutput, ActiveWhileTheWindowExistsAndTheObjectGoesWithTheOutput) {
  FakeJaws jaws;
  auto output = probe_jaws(false, nullptr, system_of(jaws));
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->is_active());
  jaws.window = false;
  EXPECT_FALSE(output->is_active());
  jaws.window = true;
  EXPECT_TRUE(output->is_active());
  EXPECT_EQ(jaws.objects_alive, 1);
  output.reset();
  EXPECT_EQ(jaws.objects_alive, 0);
}

// Where a script string that starts at `open` ends, read by JAWS with or without
// backslash escapes; nothing when it never ends.
std::optional<std::size_t> string_end(std::u16string_view call, std::size_t open, bool escapes) {
  for (std::size_t i = open + 1; i < call.size(); ++i) {
    if (escapes && call[i] == u'\\') {
      ++i;
      continue;
    }
    if (call[i] == u'"') return i;
  }
  return std::nullopt;
}

TEST(JawsOutput, BrailleRunsBrailleStringWithTheTextAsOneScriptString) {
  const struct {
    const char* label;
    std::string text;
    std::u16string argument;  // what goes between BrailleString(" and ")
  } cases[] = {
      {"plain", "hola", u"hola"},
      {"non-ASCII kept as it is", "añil ü \xE2\x82\xAC \xF0\x9F\x98\x80", u"añil ü € \U0001F600"},
      {"a double quote becomes a single one", "dijo \"ven\"", u"dijo 'ven'"},
      {"a quote that would end the string and run more", "\"); Shutdown(); BrailleString(\"",
       u"'); Shutdown(); BrailleString('"},
      {"backslashes are doubled", "C:\\juego\\partida", u"C:\\\\juego\\\\partida"},
      {"a backslash before the closing quote", "fin\\", u"fin\\\\"},
      {"a backslash before a quote", "a\\\"b", u"a\\\\'b"},
      {"what would read as escapes", "\\n\\x41\\\\", u"\\\\n\\\\x41\\\\\\\\"},
      {"control characters become spaces",
       std::string("a\tb\rc\x1B"
                   "d\x7F"
                   "e",
                   9),
       u"a b c d e"},
      {"a NUL becomes a space", std::string("a\0b", 3), u"a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeJaws jaws;
    auto output = probe_jaws(true, nullptr, system_of(jaws));
    ASSERT_NE(output, nullptr);
    output->speak(c.text, false);
    const std::u16string call = u"BrailleString(\"" + c.argument + u"\")";
    EXPECT_THAT(jaws.calls, ElementsAre(Call{"SayString", wide(c.text), false}, Call{"RunFunction", call, false}));
    // Read either way, the string ends at the closing quote: nothing else runs.
    for (const bool escapes : {false, true}) {
      EXPECT_EQ(string_end(call, call.find(u'"'), escapes), call.size() - 2) << "escapes: " << escapes;
    }
  }
}

TEST(JawsOutput, WithoutBrailleNothingGoesToTheDisplay) {
  FakeJaws jaws;
  auto output = probe_jaws(false, nullptr, system_of(jaws));
  ASSERT_NE(output, nullptr);
  output->speak("hola", true);
  EXPECT_THAT(jaws.calls, ElementsAre(Call{"SayString", u"hola", true}));
}

}  // namespace
}  // namespace ta
