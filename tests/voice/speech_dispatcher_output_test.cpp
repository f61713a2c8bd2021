// The Speech Dispatcher output against a libspeechd of our own, which records every
// call and can refuse the connection, the text mode, or lose the daemon on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "main/bridge.h"
#include "speech/selection.h"
#include "speech/speech_dispatcher_output.h"

namespace ta {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* OPEN_CALL = "spd_open2\tta-bridge\tconnection=main user=(null) mode=0 address=default autospawn=1";

class SpeechDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("ta-voice-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    ::setenv("TA_FAKE_SPEECHD_LOG", (folder_ / "calls.log").c_str(), 1);
    ::setenv("TA_FAKE_SPEECHD_CONTROL", (folder_ / "control").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TA_FAKE_SPEECHD_LOG");
    ::unsetenv("TA_FAKE_SPEECHD_CONTROL");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // "gone", "no-text", or "" for a daemon that answers.
  void set_daemon(const std::string& state) { std::ofstream(folder_ / "control", std::ios::trunc) << state; }

  // The calls so far without their timestamps, and forgets them.
  std::vector<std::string> take_calls() {
    std::vector<std::string> calls;
    {
      std::ifstream in(folder_ / "calls.log");
      for (std::string line; std::getline(in, line);) calls.push_back(line.substr(line.find('\t') + 1));
    }
    // Emptied rather than removed, so that a fake holding the file open goes on
    // writing where this reads.
    std::ofstream(folder_ / "calls.log", std::ios::trunc);
    return calls;
  }

  static std::unique_ptr<SpeechOutput> probe() { return probe_speech_dispatcher(TA_FAKE_SPEECHD); }

 private:
  std::filesystem::path folder_;
};

TEST_F(SpeechDispatcherTest, ProbeOpensATextConnectionAndEachOperationMakesItsCalls) {
  auto output = probe();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "Speech Dispatcher");
  EXPECT_THAT(take_calls(), ElementsAre("load\tlibspeechd.so.2", OPEN_CALL, "spd_set_data_mode\t0"));

  const struct {
    const char* label;
    std::function<void(SpeechOutput&)> act;
    std::vector<std::string> calls;
  } cases[] = {
      // Queued behind what is being said, at a priority that drops nothing waiting.
      {"speak", [](SpeechOutput& o) { o.speak("hola", false); }, {"spd_say\t2\thola"}},
      {"speak with interrupt", [](SpeechOutput& o) { o.speak("adiós", true); }, {"spd_cancel", "spd_say\t2\tadiós"}},
      // Text mode: markup is handed over as it is and read as text by the daemon.
      {"markup", [](SpeechOutput& o) { o.speak("<speak>a & b</speak>", false); },
       {"spd_say\t2\t<speak>a & b</speak>"}},
      {"cancel", [](SpeechOutput& o) { o.cancel(); }, {"spd_cancel"}},
      {"is_active", [](SpeechOutput& o) { EXPECT_TRUE(o.is_active()); }, {"spd_set_data_mode\t0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.act(*output);
    EXPECT_THAT(take_calls(), ElementsAreArray(c.calls));
  }

  output.reset();
  EXPECT_THAT(take_calls(), ElementsAre("spd_close", "unload\tlibspeechd.so.2"));
}

TEST_F(SpeechDispatcherTest, AProbeThatFailsReleasesEverything) {
  const struct {
    const char* daemon;
    std::vector<std::string> calls;
  } cases[] = {
      // The library's error message is freed too (the leak checker watches this run).
      {"gone", {"load\tlibspeechd.so.2", OPEN_CALL, "unload\tlibspeechd.so.2"}},
      {"no-text",
       {"load\tlibspeechd.so.2", OPEN_CALL, "spd_set_data_mode\t0", "spd_close", "unload\tlibspeechd.so.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daemon);
    set_daemon(c.daemon);
    EXPECT_EQ(probe(), nullptr);
    EXPECT_THAT(take_calls(), ElementsAreArray(c.calls));
  }
  EXPECT_EQ(probe_speech_dispatcher("ta-no-such-libspeechd.so.2"), nullptr);
}

TEST_F(SpeechDispatcherTest, ALostDaemonMakesTheOutputInactive) {
  const struct {
    const char* label;
    std::function<void(SpeechOutput&)> act;
  } cases[] = {
      {"noticed while speaking", [](SpeechOutput& o) { o.speak("hola", false); }},
      {"noticed while interrupting", [](SpeechOutput& o) { o.speak("hola", true); }},
      {"noticed while cancelling", [](SpeechOutput& o) { o.cancel(); }},
      {"noticed by the check alone", [](SpeechOutput&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    set_daemon("");
    auto output = probe();
    ASSERT_NE(output, nullptr);
    set_daemon("gone");
    c.act(*output);
    EXPECT_FALSE(output->is_active());
    // And stays so, even if the daemon answers again: the next check selects anew.
    set_daemon("");
    EXPECT_FALSE(output->is_active());
  }
}

TEST_F(SpeechDispatcherTest, TheLoopFallsBackWhenTheDaemonGoesAndComesBackWithIt) {
  testing::FakePlatform platform;
  const OutputProbes probes{.nvda = {}, .tolk = {}, .system_voice = [](bool) { return probe(); }};
  auto bridge = Bridge::start({.log_path = "x.log"}, platform, [&](bool braille) {
    return select_output(braille, probes);
  });
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Lector activo: Speech Dispatcher");
  EXPECT_EQ(take_calls().back(), "spd_say\t2\tPuente de voz de Tarvik Vodura iniciado.");

  auto three_seconds_later = [&] {
    platform.clock += std::chrono::seconds(3);
    bridge.run_pass();
  };
  set_daemon("gone");
  three_seconds_later();
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Cambio de lector: Speech Dispatcher -> ninguno");
  // The probe fails; the old connection is closed once the silent output has taken its
  // place, and the library goes with it.
  EXPECT_THAT(take_calls(), ElementsAre("spd_set_data_mode\t0", OPEN_CALL, "spd_close", "unload\tlibspeechd.so.2"));

  set_daemon("");
  three_seconds_later();
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Cambio de lector: ninguno -> Speech Dispatcher");
  EXPECT_EQ(bridge.current_output().name(), "Speech Dispatcher");
}

}  // namespace
}  // namespace ta
