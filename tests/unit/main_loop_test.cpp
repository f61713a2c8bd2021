#include "main/main_loop.h"

#include "unit/main_loop_fixture.h"

namespace ta {
namespace {

// A selection that hands out recording outputs with the names and activity it is told.
struct ScriptedSelection {
  std::shared_ptr<OutputJournal> journal = std::make_shared<OutputJournal>();
  std::string next_name = "ninguno";
  bool next_active = false;
  int made = 0;
  std::vector<bool> braille_flags;
  RecordingOutput* last = nullptr;

  OutputProbe selector() {
    return [this](bool braille) {
      braille_flags.push_back(braille);
      journal->add("select");
      auto output = std::make_unique<RecordingOutput>(next_name, journal, next_active, ++made);
      last = output.get();
      return output;
    };
  }
};

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoop start(BridgeOptions options = {}) {
    auto loop = MainLoop::start(options, platform, {selection.selector()}, nullptr, PATIENT_BOUNDS);
    settle(loop);
    return loop;
  }

  FakePlatform platform;
  ScriptedSelection selection;
};

TEST_F(MainLoopTest, StartUpLinesInOrder) {
  platform.documents = "/home/u/Documents";
  selection.next_name = "NVDA";
  auto bridge = start();
  // The default log, joined with the platform's own separator.
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_THAT(platform.console,
              ElementsAre("[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".",
                          "[ta-bridge] Vigilando: /home/u/Documents" + sep + "Tarvik" + sep + "ta-speech.log",
                          "[ta-bridge] Lector activo: NVDA"));
  EXPECT_THAT(selection.journal->calls, ElementsAre("select", "speak(1):Puente de voz de Tarvik Vodura iniciado."));
}

TEST_F(MainLoopTest, BrailleLineComesBeforeTheSelectionWhateverIsChosen) {
  start({.log_path = "x.log", .braille = true});
  EXPECT_THAT(
      platform.console,
      ElementsAre("[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".", "[ta-bridge] Vigilando: x.log",
                  "[ta-bridge] Salida braille activada (solo con NVDA).", "[ta-bridge] Lector activo: ninguno"));
  EXPECT_THAT(selection.braille_flags, ElementsAre(true));
}

TEST_F(MainLoopTest, TextAlreadyInTheLogIsNeverSpoken) {
  platform.files["x.log"].content = "a\t1\told\na\t1\tbegun";
  selection.next_active = true;
  auto bridge = start({.log_path = "x.log"});
  platform.files["x.log"].content += " late\na\t0\tnew\n";
  run_pass(bridge);
  EXPECT_THAT(selection.journal->calls,
              ElementsAre("select", "speak(1):Puente de voz de Tarvik Vodura iniciado.", "speak(0):new"));
}

TEST_F(MainLoopTest, WhatIsWrittenFromTheFirstStartUpLineOnIsSpoken) {
  // A writer may start the moment it sees any start-up line, or while a slow reader
  // is probed: the size the log had before the first line is where reading starts.
  platform.files["x.log"].content = "a\t1\tbefore\n";
  selection.next_active = true;
  int written = 0;
  const auto write = [&] { platform.files["x.log"].content += "a\t0\tw" + std::to_string(++written) + "\n"; };
  platform.after_console_line = [&](std::string_view) { write(); };
  auto select = selection.selector();
  auto bridge = MainLoop::start({.log_path = "x.log"}, platform, {[&](bool braille) {
                                  write();
                                  return select(braille);
                                }},
                                nullptr, PATIENT_BOUNDS);
  platform.after_console_line = nullptr;
  run_pass(bridge);
  EXPECT_THAT(selection.journal->calls, ElementsAre("select", "speak(1):Puente de voz de Tarvik Vodura iniciado.",
                                                    "speak(0):w1", "speak(0):w2", "speak(0):w3", "speak(0):w4"));
}

TEST_F(MainLoopTest, WhatIsNoPlainFileAtStartUpIsNoLogYet) {
  // A folder's size says nothing of the file that takes its place later.
  platform.files["x.log"].content = std::string(4096, 'x');
  platform.files["x.log"].regular = false;
  selection.next_active = true;
  auto bridge = start({.log_path = "x.log"});
  EXPECT_EQ(bridge.follower().read_offset, 0u);
}

TEST_F(MainLoopTest, ASecondBridgeOnTheLogSaysSoOnceAndWaitsForTheFirst) {
  platform.files["x.log"].content = "a\t1\told\n";
  platform.lock_answers = {LockState::busy, LockState::busy, LockState::busy};
  selection.next_active = true;
  // The first bridge speaks what is written while this one waits.
  platform.after_console_line = [&](std::string_view line) {
    if (line.find("Ya hay otro") != std::string_view::npos) platform.files["x.log"].content += "a\t1\tfirst's\n";
  };
  const auto before = platform.clock;
  auto bridge = start({.log_path = "x.log"});
  EXPECT_THAT(
      platform.console,
      ElementsAre("[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".", "[ta-bridge] Vigilando: x.log",
                  "[ta-bridge] Ya hay otro puente siguiendo este log; esperando a que termine.",
                  "[ta-bridge] Lector activo: ninguno"));
  // One try, then one after each pause until it is free.
  EXPECT_EQ(platform.clock - before, 3 * platform.pause_step);
  EXPECT_THAT(platform.locked_paths, ElementsAre("x.log"));
  EXPECT_EQ(platform.live_locks, 1) << "the lock is held for as long as the bridge runs";
  platform.files["x.log"].content += "a\t1\tmine\n";
  run_pass(bridge);
  EXPECT_EQ(selection.journal->calls.back(), "speak(1):mine");
  EXPECT_EQ(std::count(selection.journal->calls.begin(), selection.journal->calls.end(), "speak(1):first's"), 0);
}

TEST_F(MainLoopTest, ALockNameTakenByAnotherObjectIsToldOnceAndTheBridgeRuns) {
  // Waiting for something that is no bridge could last for ever: speaking is worth more.
  platform.files["x.log"].content = "old\n";
  platform.lock_answers = {LockState::name_taken, LockState::name_taken};
  auto bridge = start({.log_path = "x.log"});
  EXPECT_THAT(
      platform.console,
      ElementsAre("[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".", "[ta-bridge] Vigilando: x.log",
                  "[ta-bridge] Log sin bloqueo: si oye todo dos veces, cierre el otro puente.",
                  "[ta-bridge] Lector activo: ninguno"));
  EXPECT_EQ(platform.clock, MonotonicClock::time_point{}) << "no waiting";
  EXPECT_EQ(bridge.follower().read_offset, 4u);
}

TEST_F(MainLoopTest, ANameTakenFoundOnceTheOtherBridgeIsGoneIsToldAfterTheWait) {
  // The file's lock is tried only once the folder's is free.
  platform.lock_answers = {LockState::busy, LockState::busy, LockState::name_taken, LockState::name_taken};
  auto bridge = start({.log_path = "x.log"});
  EXPECT_THAT(
      platform.console,
      ElementsAre("[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".", "[ta-bridge] Vigilando: x.log",
                  "[ta-bridge] Ya hay otro puente siguiendo este log; esperando a que termine.",
                  "[ta-bridge] Log sin bloqueo: si oye todo dos veces, cierre el otro puente.",
                  "[ta-bridge] Lector activo: ninguno"));
}

TEST_F(MainLoopTest, WithoutAPlaceForTheLockTheBridgeRunsAsUsual) {
  for (const auto answer : {LockState::held, LockState::unavailable}) {
    SCOPED_TRACE(static_cast<int>(answer));
    FakePlatform fresh;
    fresh.lock_answers = {answer};
    auto bridge = MainLoop::start({.log_path = "x.log"}, fresh, {selection.selector()}, nullptr, PATIENT_BOUNDS);
    EXPECT_EQ(fresh.console.size(), 3u);
    EXPECT_EQ(fresh.console.front(), "[ta-bridge] Puente de voz de Tarvik Vodura " TA_BRIDGE_VERSION ".");
    EXPECT_EQ(fresh.clock, MonotonicClock::time_point{}) << "no pause before the start";
  }
}

TEST_F(MainLoopTest, ALogCreatedLaterIsReadFromItsFirstByte) {
  selection.next_active = true;
  auto bridge = start({.log_path = "x.log"});
  run_pass(bridge);
  platform.files["x.log"].content = "a\t0\tuno\na\t0\tdos\n";
  run_pass(bridge);
  EXPECT_THAT(selection.journal->calls, ElementsAre("select", "speak(1):Puente de voz de Tarvik Vodura iniciado.",
                                                    "speak(0):uno", "speak(0):dos"));
}

TEST_F(MainLoopTest, FirstCheckAtTheFirstPassThreeWholeSecondsAfterStartUp) {
  selection.next_active = true;
  auto bridge = start({.log_path = "x.log"});
  platform.pause_step = std::chrono::milliseconds(500);
  int passes_before_check = 0;
  while (std::count(selection.journal->calls.begin(), selection.journal->calls.end(), "is_active") == 0) {
    run_pass(bridge);
    ++passes_before_check;
  }
  // Passes start at 0, 0.5, ... s; the one at 3.0 s is the seventh.
  EXPECT_EQ(passes_before_check, 7);
}

TEST_F(MainLoopTest, FractionsOfASecondDoNotCount) {
  selection.next_active = true;
  auto bridge = start({.log_path = "x.log"});
  platform.pause_step = std::chrono::microseconds(2'999'999);
  run_pass(bridge);  // at 0
  run_pass(bridge);  // at 2.999999 s: not yet
  EXPECT_EQ(std::count(selection.journal->calls.begin(), selection.journal->calls.end(), "is_active"), 0);
  run_pass(bridge);  // at 5.999998 s
  EXPECT_EQ(std::count(selection.journal->calls.begin(), selection.journal->calls.end(), "is_active"), 1);
}

TEST_F(MainLoopTest, AnInactiveOutputIsReplacedEvenUnderTheSameNameWithoutALine) {
  auto bridge = start({.log_path = "x.log"});
  platform.clock += std::chrono::seconds(3);
  run_pass(bridge);
  // The new output exists before the old one is destroyed.
  EXPECT_THAT(selection.journal->calls, ElementsAre("select", "speak(1):Puente de voz de Tarvik Vodura iniciado.",
                                                    "is_active", "select", "destroyed ninguno#1"));
  EXPECT_EQ(platform.console.size(), 3u);
  EXPECT_EQ(selection.made, 2);
}

TEST_F(MainLoopTest, ChangeLineWhenTheNameChangesAndLinesGoToTheNewOutput) {
  auto bridge = start({.log_path = "x.log"});
  platform.files["x.log"].content = "a\t1\thola\n";
  selection.next_name = "NVDA";
  selection.next_active = true;
  platform.clock += std::chrono::seconds(3);
  run_pass(bridge);
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Cambio de lector: ninguno -> NVDA");
  EXPECT_EQ(bridge.current_output().name(), "NVDA");
  EXPECT_EQ(selection.journal->calls.back(), "speak(1):hola");
  // An active output is only asked, and kept.
  platform.clock += std::chrono::seconds(3);
  run_pass(bridge);
  EXPECT_EQ(selection.made, 2);
  EXPECT_EQ(selection.journal->calls.back(), "is_active");
}

TEST_F(MainLoopTest, AFailedPollIsDroppedAndThePassStillPauses) {
  auto bridge = start({.log_path = ""});
  const auto before = platform.clock;
  run_pass(bridge);
  EXPECT_EQ(platform.clock - before, std::chrono::milliseconds(15));
  EXPECT_EQ(platform.console.size(), 3u);
}

TEST(MainLoopMain, HelpPrintsUsageAndSelectsNothing) {
  FakePlatform platform;
  int selections = 0;
  const std::vector<std::filesystem::path> arguments{"x.log", "--braille", "-h"};
  EXPECT_EQ(bridge_main(arguments, platform, {[&](bool) -> std::unique_ptr<SpeechOutput> {
                          ++selections;
                          return nullptr;
                        }}),
            0);
  EXPECT_EQ(platform.console.size(), 2u);
  EXPECT_EQ(selections, 0);
}

}  // namespace
}  // namespace ta
