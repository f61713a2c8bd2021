// What the bridge does with the reasons a selection leaves: it prints each one, and
// speaks the first reason of its start-up after the start-up sentence.
#include "unit/main_loop_fixture.h"

namespace ta {
namespace {

TEST(MainLoopNotices, PrintedBeforeTheChoiceAndTheFirstOfTheStartUpSpokenAfterTheSentence) {
  FakePlatform platform;
  ReaderNotices notices;
  auto journal = std::make_shared<OutputJournal>();
  // Each selection finds what the probes would report at that moment.
  std::vector<std::vector<std::string>> found = {{"uno", "dos"}, {"dos", "tres"}, {"tres"}};
  std::size_t selections = 0;
  const OutputProbe probe = [&](bool) -> std::unique_ptr<SpeechOutput> {
    for (const std::string& line : found.at(selections)) notices.add(line);
    ++selections;
    return std::make_unique<RecordingOutput>(selections == 2 ? "Tolk" : "ninguno", journal, false);
  };
  auto bridge = MainLoop::start({.log_path = "x.log"}, platform, {probe}, &notices, PATIENT_BOUNDS);
  settle(bridge);
  EXPECT_THAT(platform.console, ElementsAre("[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".",
                                            "[ta-bridge] Vigilando: x.log", "[ta-bridge] uno", "[ta-bridge] dos",
                                            "[ta-bridge] Lector activo: ninguno"));
  EXPECT_THAT(journal->calls, ElementsAre("speak(1):Puente de voz de Tarvik Vodura iniciado.", "speak(0):uno"));

  // At the checks: only what is new is printed, before the change line, and nothing of
  // it is spoken.
  platform.console.clear();
  journal->calls.clear();
  for (int check = 0; check < 2; ++check) {
    platform.clock += std::chrono::seconds(3);
    run_pass(bridge);
  }
  EXPECT_THAT(platform.console, ElementsAre("[ta-bridge] tres", "[ta-bridge] Cambio de lector: ninguno -> Tolk",
                                            "[ta-bridge] Cambio de lector: Tolk -> ninguno"));
  for (const std::string& call : journal->calls) EXPECT_EQ(call.rfind("speak", 0), std::string::npos) << call;
}

}  // namespace
}  // namespace ta
