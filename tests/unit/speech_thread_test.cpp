// The output on a thread of its own: what a busy reader gets of what waited, how the loop
// goes on around a reader that does not answer, and a probe that does not return.
#include "speech/speech_thread.h"

#include <functional>
#include <thread>
#include <utility>

#include "unit/main_loop_fixture.h"

namespace ta {
namespace {

using namespace std::chrono_literals;
using test_support::Gate;

// A reader made by the one probe, whose speak of "block..." waits at the gate.
struct GatedReader {
  std::shared_ptr<OutputJournal> journal = std::make_shared<OutputJournal>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::string name = "NVDA";
  bool active = true;

  OutputProbe probe() {
    return [this](bool) {
      auto output = std::make_unique<RecordingOutput>(name, journal, active);
      output->gate = gate;
      return output;
    };
  }
  // The calls after the first blocked speak.
  std::vector<std::string> after_block() const {
    const auto& calls = journal->calls;
    const auto block = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string& c) { return c.find(":block") != std::string::npos; });
    return {block == calls.end() ? calls.end() : block + 1, calls.end()};
  }
};

void hand_over(SpeechThread& speech, const std::vector<std::string>& requests) {
  for (const std::string& request : requests) {
    if (request == "cancel") speech.cancel();
    else speech.speak(request.substr(2), request[0] == '1');
  }
  speech.hand_over();
}

TEST(SpeechThread, WhatWaitsForABusyReaderIsCutByALaterInterruptOrCancelAndKeepsItsOrder) {
  const struct {
    const char* what;
    // The first hand-over begins with the blocking line; the later ones come while it blocks.
    std::vector<std::string> first;
    std::vector<std::vector<std::string>> later;
    std::vector<std::string> said;
  } cases[] = {
      {"plain lines wait in order", {"0:block"}, {{"0:a", "0:b"}, {"0:c"}}, {"speak(0):a", "speak(0):b", "speak(0):c"}},
      {"an interrupt cuts what waits before it", {"0:block"}, {{"0:a", "1:b", "0:c"}}, {"speak(1):b", "speak(0):c"}},
      {"across hand-overs", {"0:block"}, {{"0:a"}, {"1:b"}}, {"speak(1):b"}},
      {"a cancel cuts and is still sent", {"0:block"}, {{"0:a"}, {"cancel", "0:b"}}, {"cancel", "speak(0):b"}},
      {"what the reader took with the blocking line", {"0:block", "0:x", "0:y"}, {{"1:z"}}, {"speak(1):z"}},
      {"a plain line cuts nothing", {"0:block", "0:x"}, {{"0:z"}}, {"speak(0):x", "speak(0):z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    GatedReader reader;
    SpeechThread speech({reader.probe()}, false, platform, PATIENT_BOUNDS);
    EXPECT_TRUE(speech.select().empty());
    hand_over(speech, c.first);
    ASSERT_TRUE(reader.gate->wait_entered(1));
    for (const auto& requests : c.later) hand_over(speech, requests);
    reader.gate->open();
    ASSERT_TRUE(speech.settle(20s));
    EXPECT_EQ(reader.after_block(), c.said);
  }
}

// The fake platform with the real clock and a real pause, for the bounds that count time
// while another thread is held.
class RealTimePlatform : public FakePlatform {
 public:
  MonotonicClock::time_point now() override { return MonotonicClock::now(); }
  void pause_and_reap() override { std::this_thread::sleep_for(15ms); }
};

TEST(SpeechThread, AProbeThatDoesNotReturnIsLeftAndNotTriedAgainUntilItReturns) {
  RealTimePlatform platform;
  auto journal = std::make_shared<OutputJournal>();
  auto gate = std::make_shared<Gate>();
  std::atomic<int> nvda_probes = 0;
  std::atomic<int> tolk_probes = 0;
  const OutputProbes probes{
      {"La biblioteca de NVDA",
       [&, journal, gate](bool) -> std::unique_ptr<SpeechOutput> {
         if (++nvda_probes == 1) gate->pass();
         return std::make_unique<RecordingOutput>("NVDA", journal, true, nvda_probes);
       }},
      {"La biblioteca de Tolk",
       [&, journal](bool) -> std::unique_ptr<SpeechOutput> {
         // Inactive, so that every check selects again.
         return std::make_unique<RecordingOutput>("Tolk", journal, false, ++tolk_probes);
       }},
  };
  SpeechThread speech(probes, false, platform, {.probe_timeout = 200ms, .answer_wait = 20ms});
  const auto before = MonotonicClock::now();
  EXPECT_THAT(speech.select(), ElementsAre("La biblioteca de NVDA no responde; se prueba el siguiente lector."));
  EXPECT_GE(MonotonicClock::now() - before, 200ms);
  EXPECT_EQ(speech.name(), "Tolk");

  // Checks while the call has not returned pass it by: no second thread waits in it.
  for (int check = 0; check < 2; ++check) {
    speech.check();
    ASSERT_TRUE(speech.settle(20s));
  }
  EXPECT_EQ(nvda_probes, 1);
  EXPECT_EQ(tolk_probes, 3);
  EXPECT_TRUE(speech.advance().lines.empty()) << "said once";

  // Once it returns, what it made late is given back on its own thread, and the next
  // selection tries it again.
  gate->open();
  ASSERT_TRUE(test_support::wait_for([&] { return journal->has("destroyed NVDA#1"); }));
  speech.check();
  ASSERT_TRUE(speech.settle(20s));
  const auto news = speech.advance();
  ASSERT_TRUE(news.replaced);
  EXPECT_EQ(news.replaced->old_name, "Tolk");
  EXPECT_EQ(news.replaced->new_name, "NVDA");
  EXPECT_EQ(nvda_probes, 2);
}

// The fake platform whose clock, once armed, lets a probe return at the very moment the
// loop reads it to judge that probe hung.
class ProbeReturnsAsTheLoopLooks : public FakePlatform {
 public:
  MonotonicClock::time_point now() override {
    if (std::exchange(armed, false)) at_the_look();
    return clock;
  }
  bool armed = false;
  std::function<void()> at_the_look;
};

TEST(SpeechThread, AProbeThatReturnsAsItIsJudgedHungKeepsItsReaderAndLosesNoLine) {
  ProbeReturnsAsTheLoopLooks platform;
  auto journal = std::make_shared<OutputJournal>();
  auto probe_gate = std::make_shared<Gate>();
  auto speak_gate = std::make_shared<Gate>();
  std::atomic<int> probes = 0;
  const OutputProbes list{
      {"La biblioteca de NVDA",
       [&, journal, probe_gate, speak_gate](bool) -> std::unique_ptr<SpeechOutput> {
         // Inactive at first, so that the first check selects again; the second probe
         // takes as long as the bound.
         const int n = ++probes;
         if (n == 1) return std::make_unique<RecordingOutput>("NVDA", journal, false, n);
         probe_gate->pass();
         auto output = std::make_unique<RecordingOutput>("NVDA", journal, true, n);
         output->gate = speak_gate;
         return output;
       }},
      {"La voz del sistema",
       [journal](bool) -> std::unique_ptr<SpeechOutput> { return std::make_unique<RecordingOutput>("SAPI", journal); }},
  };
  SpeechThread speech(list, false, platform, {.probe_timeout = 4s, .answer_wait = 20ms});
  EXPECT_TRUE(speech.select().empty());
  speech.check();
  ASSERT_TRUE(probe_gate->wait_entered(1));
  hand_over(speech, {"0:block", "0:x", "0:y"});
  EXPECT_TRUE(speech.advance().lines.empty()) << "the probe is seen";
  platform.clock += 4s;
  platform.armed = true;
  platform.at_the_look = [&] {
    // The probe returns; its reader takes what waits.
    probe_gate->open();
    ASSERT_TRUE(speak_gate->wait_entered(1));
  };
  const auto news = speech.advance();
  speak_gate->open();
  ASSERT_TRUE(speech.settle(20s));
  EXPECT_TRUE(news.lines.empty()) << "a probe that returned is not said to hang";
  EXPECT_TRUE(journal->has("speak(0):x"));
  EXPECT_TRUE(journal->has("speak(0):y"));
}

TEST(SpeechThread, LettingGoOfAReaderThatNeverAnswersIsBounded) {
  FakePlatform platform;
  GatedReader reader;
  const auto before = std::chrono::steady_clock::now();
  {
    SpeechThread speech({reader.probe()}, false, platform, PATIENT_BOUNDS);
    (void)speech.select();
    hand_over(speech, {"0:block"});
    ASSERT_TRUE(reader.gate->wait_entered(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // The thread left to itself ends once its call returns.
  reader.gate->open();
  EXPECT_TRUE(test_support::wait_for([&] { return reader.journal->has("destroyed NVDA#0"); }));
}

class ALoopAroundABlockedReader : public ::testing::Test {
 protected:
  MainLoop start(SpeechBounds bounds) {
    auto loop = MainLoop::start({.log_path = "x.log"}, platform, {reader.probe()}, nullptr, bounds);
    settle(loop);
    return loop;
  }
  void write(std::string_view lines) { platform.files["x.log"].content += lines; }
  // Lets the blocked call return before the loop and its thread go.
  void TearDown() override { reader.gate->open(); }

  FakePlatform platform;
  GatedReader reader;
};

TEST_F(ALoopAroundABlockedReader, GoesOnOpeningAndCheckingAndSaysWhatIsStillDueOnceItAnswers) {
  auto loop = start(PATIENT_BOUNDS);
  write("a\t0\tblock\n");
  loop.run_pass();
  ASSERT_TRUE(reader.gate->wait_entered(1));
  write("a\t0\tsegunda\n@open\thttps://example.org/\n");
  loop.run_pass();
  EXPECT_THAT(platform.launched, ElementsAre("https://example.org/")) << "the opener does not wait for speech";
  write("a\t1\ttercera\na\t0\tcuarta\n");
  loop.run_pass();
  // A check finds the reader busy: it is not waited for (the answer wait is 20 s here);
  // it is asked before what waits once it is free.
  platform.clock += 3s;
  const auto before = std::chrono::steady_clock::now();
  loop.run_pass();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  reader.gate->open();
  settle(loop);
  EXPECT_THAT(reader.after_block(), ElementsAre("is_active", "speak(1):tercera", "speak(0):cuarta"));
  EXPECT_EQ(loop.current_output().name(), "NVDA") << "a busy reader is kept";
}

TEST_F(ALoopAroundABlockedReader, ThatAnswersSlowlyLosesNoLineTheRestWaitsInTheLog) {
  auto loop = start({.most_waiting_lines = 2, .silent_after = 1h, .probe_timeout = 1h, .answer_wait = 1ms});
  write("a\t0\tblock\n");
  loop.run_pass();
  ASSERT_TRUE(reader.gate->wait_entered(1));
  // More than one read piece, so that the loop has a next piece to hold back.
  std::string lines;
  int count = 0;
  while (lines.size() < 3 * READ_CHUNK) lines += "a\t0\tl\xC3\xADnea " + std::to_string(count++) + "\n";
  write(lines);
  for (int pass = 0; pass < 5; ++pass) loop.run_pass();
  EXPECT_LT(loop.follower().read_offset, platform.files["x.log"].content.size()) << "held back in the log";
  reader.gate->open();
  for (int pass = 0; pass < 10; ++pass) run_pass(loop);
  const auto said = reader.after_block();
  ASSERT_EQ(said.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(said[i], "speak(0):l\xC3\xADnea " + std::to_string(i));
  EXPECT_EQ(platform.console.size(), 3u) << "nothing to tell";
}

TEST_F(ALoopAroundABlockedReader, ThatStoppedAnsweringIsToldOnceAndLosesTheOldestBeyondTheBound) {
  auto loop = start({.most_waiting_lines = 3, .silent_after = 3s, .probe_timeout = 1h, .answer_wait = 20s});
  write("a\t0\tblock\n");
  loop.run_pass();
  ASSERT_TRUE(reader.gate->wait_entered(1));
  platform.console.clear();
  platform.pause_step = 1s;
  for (int pass = 0; pass < 6; ++pass) loop.run_pass();
  EXPECT_THAT(platform.console, ElementsAre("[ta-bridge] NVDA no responde; reinícielo si sigue callado."));
  write("a\t0\tuno\na\t0\tdos\n");
  loop.run_pass();
  write("a\t0\ttres\na\t0\tcuatro\na\t0\tcinco\n");
  loop.run_pass();
  reader.gate->open();
  settle(loop);
  loop.run_pass();
  EXPECT_THAT(platform.console, ElementsAre("[ta-bridge] NVDA no responde; reinícielo si sigue callado.",
                                            "[ta-bridge] NVDA responde; 2 líneas perdidas."));
  // The check of the sixth second is answered first.
  EXPECT_THAT(reader.after_block(), ElementsAre("is_active", "speak(0):tres", "speak(0):cuatro", "speak(0):cinco"));
}

}  // namespace
}  // namespace ta
