// The Speech Dispatcher output against a stand-in daemon of our own on a real local
// socket, and against spawn commands that are shell scripts: what goes over the wire,
// and that a daemon or spawn command that hangs costs a bounded wait once, not one at
// every check.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/temp_folder.h"
#include "main/main_loop.h"
#include "speech/library_diagnosis.h"
#include "speech/selection.h"
#include "speech/speech_dispatcher_output.h"
#include "speech/ssip_connection.h"
#include "voice/speech_dispatcher_stand_in.h"

namespace ta {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

const std::vector<std::string> HANDSHAKE = {"SET SELF CLIENT_NAME \"ana:ta-bridge:main\"", "SET SELF SSML_MODE off",
                                            "SET SELF PRIORITY message", "SET SELF NOTIFICATION all on"};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SpeechDispatcherTest : public ::testing::Test {
 protected:
  SpeechDispatcherTest() {
    settings_.address =
        SpeechDispatcherAddress{.kind = SpeechDispatcherAddress::Kind::local_socket, .socket_path = socket_.native()};
    settings_.spawn_command = (folder_.path() / "no-such-daemon").native();
    settings_.client_name = "ana:ta-bridge:main";
    settings_.bounds = {.reply = 250ms, .spawn_wait = 1000ms, .spawn_limit = 10s, .retry_after = 30s};
  }

  void start_daemon() {
    daemon_ = std::make_unique<test_support::SpeechDispatcherStandIn>(socket_);
    ASSERT_TRUE(daemon_->listening());
  }

  SpeechDispatcherProbe& probe() {
    if (!probe_)
      probe_ = std::make_unique<SpeechDispatcherProbe>(
          settings_, [this] { return now_; }, &notices_);
    return *probe_;
  }

  // A spawn command: a shell script that appends its arguments to `runs` and then
  // runs `body`.
  void use_spawn_script(const std::string& body) {
    const auto script = folder_.path() / "spawn-daemon";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << runs_.native() << "'\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    settings_.spawn_command = script.native();
  }
  std::vector<std::string> spawn_runs() const {
    std::vector<std::string> runs;
    std::istringstream in(read_file(runs_));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  test_support::TempFolder folder_;
  std::filesystem::path socket_ = folder_.path() / "speechd.sock";
  std::filesystem::path runs_ = folder_.path() / "runs";
  SpeechDispatcherSettings settings_;
  MonotonicClock::time_point now_{};
  std::unique_ptr<test_support::SpeechDispatcherStandIn> daemon_;
  // What the probe tells the player; it outlives the probe.
  ReaderNotices notices_;
  std::unique_ptr<SpeechDispatcherProbe> probe_;
};

TEST_F(SpeechDispatcherTest, TheProbeShakesHandsAndEachOperationSendsItsRequests) {
  start_daemon();
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "Speech Dispatcher");
  EXPECT_THAT(daemon_->take_requests(), ElementsAreArray(HANDSHAKE));

  const struct {
    const char* label;
    std::function<void(SpeechOutput&)> act;
    std::vector<std::string> requests;
  } cases[] = {
      // Queued at the priority set at the start, which drops nothing waiting.
      {"speak", [](SpeechOutput& o) { o.speak("hola", false); }, {"SPEAK", "hola\r\n.\r\n"}},
      {"speak with interrupt",
       [](SpeechOutput& o) { o.speak("adiós", true); },
       {"CANCEL self", "SPEAK", "adiós\r\n.\r\n"}},
      // Text mode: markup goes as it is and is read as text.
      {"markup",
       [](SpeechOutput& o) { o.speak("<speak>a & b</speak>", false); },
       {"SPEAK", "<speak>a & b</speak>\r\n.\r\n"}},
      // A lone "." line would end the message: escaped, like every line that starts with one.
      {"a dot", [](SpeechOutput& o) { o.speak(".", false); }, {"SPEAK", "..\r\n.\r\n"}},
      {"a CR inside", [](SpeechOutput& o) { o.speak("uno\r.dos", false); }, {"SPEAK", "uno\r\n..dos\r\n.\r\n"}},
      {"cut at a NUL",
       [](SpeechOutput& o) { o.speak(std::string_view("sí\0no", 5), false); },
       {"SPEAK", "sí\r\n.\r\n"}},
      {"nothing before the NUL", [](SpeechOutput& o) { o.speak(std::string_view("\0no", 3), true); }, {"CANCEL self"}},
      {"cancel", [](SpeechOutput& o) { o.cancel(); }, {"CANCEL self"}},
      {"is_active", [](SpeechOutput& o) { EXPECT_TRUE(o.is_active()); }, {"SET SELF SSML_MODE off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.act(*output);
    EXPECT_TRUE(output->is_active());
    auto requests = daemon_->take_requests();
    ASSERT_FALSE(requests.empty());
    requests.pop_back();  // the check's own request
    EXPECT_THAT(requests, ElementsAreArray(c.requests));
  }
}

TEST_F(SpeechDispatcherTest, MessageDataIsLinesEndedByCrLfWithDotsEscaped) {
  const struct {
    std::string_view text;
    std::string_view data;
  } cases[] = {
      {"hola", "hola\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
      {"..x", "...x\r\n.\r\n"},
      {"a.b", "a.b\r\n.\r\n"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"a\n.b", "a\r\n..b\r\n.\r\n"},
      {"a\r\rb", "a\r\n\r\nb\r\n.\r\n"},
      {"fin\r", "fin\r\n.\r\n"},
      {std::string_view("a\0.\r\n", 5), "a\r\n.\r\n"},
      {"", ".\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(ssip_message_data(c.text), c.data);
  }
}

TEST_F(SpeechDispatcherTest, AddressesAreTakenAsTheClientLibraryTakesThem) {
  using Kind = SpeechDispatcherAddress::Kind;
  const std::optional<std::string> fallback = "/run/user/7/speech-dispatcher/speechd.sock";
  auto local = [](std::string path) {
    return SpeechDispatcherAddress{.kind = Kind::local_socket, .socket_path = path};
  };
  auto ipv4 = [](std::array<std::uint8_t, 4> address, std::uint16_t port) {
    return SpeechDispatcherAddress{.kind = Kind::ipv4, .socket_path = {}, .ipv4 = address, .port = port};
  };
  const struct {
    std::optional<std::string_view> value;
    std::optional<SpeechDispatcherAddress> address;
  } cases[] = {
      {std::nullopt, local(*fallback)},
      {"unix_socket", local(*fallback)},
      {"unix_socket:/tmp/s.sock", local("/tmp/s.sock")},
      {"unix_socket:", std::nullopt},
      {"inet_socket", ipv4({127, 0, 0, 1}, 6560)},
      {"inet_socket:127.0.0.1:7777", ipv4({127, 0, 0, 1}, 7777)},
      {"inet_socket:localhost:7777", ipv4({127, 0, 0, 1}, 7777)},
      {"inet_socket:192.168.1.20", ipv4({192, 168, 1, 20}, 6560)},
      // A name would have to be looked up, which may take any time.
      {"inet_socket:speech.example:7777", std::nullopt},
      {"inet_socket:127.0.0.256:7777", std::nullopt},
      {"inet_socket:127.0.0:7777", std::nullopt},
      {"inet_socket:127.0.0.1:", std::nullopt},
      {"inet_socket:127.0.0.1:0", std::nullopt},
      {"inet_socket:127.0.0.1:65536", std::nullopt},
      {"inet_socket:127.0.0.1:77x", std::nullopt},
      {"bogus", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
    EXPECT_EQ(parse_speech_dispatcher_address(c.value, fallback), c.address);
  }
  EXPECT_EQ(parse_speech_dispatcher_address(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_TRUE(local("x").on_this_machine());
  EXPECT_TRUE(ipv4({127, 1, 2, 3}, 1).on_this_machine());
  EXPECT_FALSE(ipv4({192, 168, 1, 20}, 1).on_this_machine());
}

TEST_F(SpeechDispatcherTest, TheDefaultSocketIsInTheRuntimeFolderElseInTheCacheFolder) {
  const struct {
    std::optional<std::string_view> runtime, cache, home;
    std::optional<std::string> socket;
  } cases[] = {
      {"/run/user/7", "/c", "/home/ana", "/run/user/7/speech-dispatcher/speechd.sock"},
      {std::nullopt, "/c", "/home/ana", "/c/speech-dispatcher/speechd.sock"},
      {"", "", "/home/ana", "/home/ana/.cache/speech-dispatcher/speechd.sock"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket.value_or("(none)"));
    EXPECT_EQ(default_speech_dispatcher_socket(c.runtime, c.cache, c.home), c.socket);
  }
}

TEST_F(SpeechDispatcherTest, ADaemonThatLeavesTwoShortRequestsInARowUnansweredIsHungAndLeftAloneForAWhile) {
  // The probe: the first silence may be a slow daemon, so it knocks once more.
  start_daemon();
  daemon_->answer_only(0);
  const auto start = MonotonicClock::now();
  EXPECT_EQ(probe().probe(), nullptr);
  const auto waited = MonotonicClock::now() - start;
  EXPECT_GE(waited, 2 * settings_.bounds.reply);
  EXPECT_LT(waited, 10 * settings_.bounds.reply);
  EXPECT_EQ(daemon_->connections(), 2);
  EXPECT_THAT(daemon_->take_requests(), ElementsAre(HANDSHAKE[0], HANDSHAKE[0]));

  // The checks of the next half minute do not knock again, nor start the daemon.
  daemon_->answer_only(-1);
  now_ += settings_.bounds.retry_after - 1ms;
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_EQ(daemon_->connections(), 2);
  now_ += 1ms;
  EXPECT_NE(probe().probe(), nullptr);
  EXPECT_EQ(daemon_->connections(), 3);
  EXPECT_TRUE(spawn_runs().empty());
}

TEST_F(SpeechDispatcherTest, ADaemonThatLeavesALaterSetUpCommandUnansweredAtEveryTryIsHungToo) {
  // It answers the client name and never the text mode: the second try is the last.
  start_daemon();
  daemon_->answer_instead("SET SELF SSML_MODE off", "");
  const auto start = MonotonicClock::now();
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_LT(MonotonicClock::now() - start, 10 * settings_.bounds.reply);
  EXPECT_EQ(daemon_->connections(), 2);
  EXPECT_THAT(daemon_->take_requests(), ElementsAre(HANDSHAKE[0], HANDSHAKE[1], HANDSHAKE[0], HANDSHAKE[1]));
}

TEST_F(SpeechDispatcherTest, ADaemonThatStopsAnsweringIsKnockedAtOnceMoreAndThenTheOutputMakesNoMoreRequests) {
  const struct {
    const char* label;
    std::function<void(SpeechOutput&)> act;
    std::vector<std::string> requests;
  } cases[] = {
      {"speak", [](SpeechOutput& o) { o.speak("hola", false); }, {"SPEAK"}},
      // The cancel timed out: the text is not sent after it.
      {"speak with interrupt", [](SpeechOutput& o) { o.speak("hola", true); }, {"CANCEL self"}},
      {"cancel", [](SpeechOutput& o) { o.cancel(); }, {"CANCEL self"}},
      {"the check alone", [](SpeechOutput&) {}, {"SET SELF SSML_MODE off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    probe_.reset();
    start_daemon();
    auto output = probe().probe();
    ASSERT_NE(output, nullptr);
    daemon_->take_requests();
    daemon_->answer_only(0);

    const auto start = MonotonicClock::now();
    c.act(*output);
    EXPECT_FALSE(output->is_active());
    output->speak("otra", true);
    output->cancel();
    EXPECT_FALSE(output->is_active());
    EXPECT_LT(MonotonicClock::now() - start, 10 * settings_.bounds.reply);
    // A new connection, whose first request goes unanswered too.
    auto expected = c.requests;
    expected.push_back(HANDSHAKE[0]);
    EXPECT_THAT(daemon_->take_requests(), ElementsAreArray(expected));

    // The next selection does not knock at the hung daemon again.
    EXPECT_EQ(probe().probe(), nullptr);
    EXPECT_EQ(daemon_->connections(), 2);
    output.reset();
    daemon_.reset();
  }
}

TEST_F(SpeechDispatcherTest, ADeadConnectionIsOpenedAgainAtOnceAndTheLineThatFoundItGoesThere) {
  const struct {
    const char* label;
    std::function<void(SpeechOutput&)> act;
    std::vector<std::string> requests;  // what the new daemon gets after the handshake
  } cases[] = {
      {"noticed while speaking", [](SpeechOutput& o) { o.speak("hola", false); }, {"SPEAK", "hola\r\n.\r\n"}},
      {"noticed while interrupting",
       [](SpeechOutput& o) { o.speak("hola", true); },
       {"CANCEL self", "SPEAK", "hola\r\n.\r\n"}},
      {"noticed while cancelling", [](SpeechOutput& o) { o.cancel(); }, {}},
      {"noticed by the check alone", [](SpeechOutput& o) { (void)o.is_active(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start_daemon();
    auto output = probe().probe();
    ASSERT_NE(output, nullptr);
    // A restart: the old daemon and its connection are gone, a new one listens.
    daemon_.reset();
    start_daemon();
    c.act(*output);
    auto expected = HANDSHAKE;
    expected.insert(expected.end(), c.requests.begin(), c.requests.end());
    EXPECT_THAT(daemon_->take_requests(), ElementsAreArray(expected));
    output->speak("sigue", false);
    EXPECT_TRUE(output->is_active());
    EXPECT_THAT(daemon_->take_requests(), ElementsAre("SPEAK", "sigue\r\n.\r\n", "SET SELF SSML_MODE off"));
    EXPECT_EQ(daemon_->connections(), 1);
    daemon_.reset();

    // With no daemon to be had, the line is lost and the output has gone; a daemon that
    // comes back later (rather than hung) is taken again at once.
    c.act(*output);
    EXPECT_FALSE(output->is_active());
    start_daemon();
    EXPECT_FALSE(output->is_active());
    EXPECT_NE(probe().probe(), nullptr);
    daemon_.reset();
  }
}

TEST_F(SpeechDispatcherTest, ADaemonStoppedWhileLinesComeLosesNoneOfThemAndIsStartedAgain) {
  // A daemon that is stopped closes its clients at once and still holds its socket a
  // while, accepting connections it resets: the lines meanwhile wait for the daemon
  // the spawn command brings up, and none is dropped nor left for half a minute.
  for (const auto linger : {100ms, 700ms}) {
    SCOPED_TRACE(linger.count());
    probe_.reset();
    start_daemon();
    const auto aside = folder_.path() / "aside.sock";
    test_support::SpeechDispatcherStandIn next(aside);
    ASSERT_TRUE(next.listening());
    use_spawn_script("mv '" + aside.native() + "' '" + socket_.native() + "'");
    auto output = probe().probe();
    ASSERT_NE(output, nullptr);
    output->speak("antes", false);
    daemon_->wind_down(linger);
    std::vector<std::string> expected = HANDSHAKE;
    // A line every 60 ms for a second: some while it winds down, some after.
    for (int i = 0; i < 16; ++i) {
      const std::string line = "línea " + std::to_string(i);
      output->speak(line, false);
      expected.insert(expected.end(), {"SPEAK", line + "\r\n.\r\n"});
      std::this_thread::sleep_for(60ms);
    }
    EXPECT_TRUE(daemon_->gone());
    EXPECT_TRUE(output->is_active());
    expected.push_back("SET SELF SSML_MODE off");
    EXPECT_THAT(next.take_requests(), ElementsAreArray(expected));
    EXPECT_EQ(next.connections(), 1);
    EXPECT_EQ(spawn_runs().size(), 1u);
    output.reset();
    daemon_.reset();
    std::filesystem::remove(socket_);
    std::filesystem::remove(runs_);
  }
}

TEST_F(SpeechDispatcherTest, ADaemonThatTakesMessagesAndHasNoVoiceIsToldOnceAndNotUsedUntilItHasOne) {
  start_daemon();
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  // With a voice, each message begins: the waits between lines are no sign of anything.
  output->speak("uno", false);
  now_ += settings_.bounds.voice_wait;
  EXPECT_TRUE(output->is_active());
  daemon_->take_requests();

  daemon_->lose_voice();
  output->speak("dos", false);
  output->speak("tres", false);
  now_ += settings_.bounds.voice_wait - 1ms;
  EXPECT_TRUE(output->is_active());
  now_ += 1ms;
  EXPECT_FALSE(output->is_active());
  EXPECT_THAT(daemon_->take_requests(),
              ElementsAre("SPEAK", "dos\r\n.\r\n", "SPEAK", "tres\r\n.\r\n", "SET SELF SSML_MODE off",
                          "SET SELF SSML_MODE off", "LIST SYNTHESIS_VOICES"));
  EXPECT_THAT(notices_.take(), ElementsAre("Speech Dispatcher sin voz; ciérrelo: killall speech-dispatcher"));
  // Nothing it took is sent again, and no probe takes it while it has no voice.
  output->speak("cuatro", false);
  for (int check = 0; check < 3; ++check) {
    now_ += 3s;
    EXPECT_EQ(probe().probe(), nullptr);
  }
  EXPECT_TRUE(notices_.take().empty());
  auto requests = daemon_->take_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "SPEAK"), 0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "LIST SYNTHESIS_VOICES"), 3);

  // A daemon that lists voices again is taken again.
  daemon_.reset();
  start_daemon();
  EXPECT_NE(probe().probe(), nullptr);
}

TEST_F(SpeechDispatcherTest, AMessageWaitingBehindAnotherClientsSpeechIsNoLostVoice) {
  // The daemon begins nothing of the bridge's while it speaks for someone else, but it
  // still lists its voices: the output stays, and asks again only about a later line.
  start_daemon();
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  daemon_->answer_instead("uno", "225-9\r\n225 OK MESSAGE QUEUED\r\n");
  // A long list of voices takes it longer than a short request would be given.
  daemon_->list_voices_after(3 * settings_.bounds.reply);
  output->speak("uno", false);
  daemon_->take_requests();
  for (int check = 0; check < 3; ++check) {
    now_ += settings_.bounds.voice_wait;
    EXPECT_TRUE(output->is_active());
  }
  auto requests = daemon_->take_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "LIST SYNTHESIS_VOICES"), 1);
  daemon_->answer_instead("dos", "225-10\r\n225 OK MESSAGE QUEUED\r\n");
  output->speak("dos", false);
  now_ += settings_.bounds.voice_wait;
  EXPECT_TRUE(output->is_active());
  requests = daemon_->take_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "LIST SYNTHESIS_VOICES"), 1);
  EXPECT_TRUE(notices_.take().empty());
}

TEST_F(SpeechDispatcherTest, WhatADaemonLeftUnbegunWhenItWentSaysNothingOfTheNextOnesVoice) {
  // Stopped before it began a message. The next daemon, just started, has not begun
  // the line it took a moment ago either: it is not asked for its voices yet (a list
  // that can take a new daemon longer than any short request).
  start_daemon();
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  daemon_->answer_instead("uno", "225-9\r\n225 OK MESSAGE QUEUED\r\n");
  output->speak("uno", false);
  daemon_.reset();
  start_daemon();
  daemon_->answer_instead("dos", "225-1\r\n225 OK MESSAGE QUEUED\r\n");
  now_ += settings_.bounds.voice_wait - 100ms;
  output->speak("dos", false);
  now_ += 200ms;
  EXPECT_TRUE(output->is_active());
  std::vector<std::string> expected = HANDSHAKE;
  for (const std::string line : {"SPEAK", "dos\r\n.\r\n", "SET SELF SSML_MODE off"}) expected.push_back(line);
  EXPECT_THAT(daemon_->take_requests(), ElementsAreArray(expected));
}

TEST_F(SpeechDispatcherTest, TooFewDescriptorsAreToldWithTheLimit) {
  const struct {
    std::optional<long> limit;
    std::optional<std::string> line;
  } cases[] = {
      {0, "Solo 0 descriptores de archivo: suba el límite (ulimit -n 1024)."},
      {6, "Solo 6 descriptores de archivo: suba el límite (ulimit -n 1024)."},
      {7, std::nullopt},
      {1024, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.value_or(-1));
    const auto line = descriptor_shortage_line(c.limit);
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(SpeechDispatcherTest, ADaemonThatRefusesIsNoOutputAndOneThatRefusesAMessageIsLeftAlone) {
  // A daemon that refuses text mode, or anything else of the start, is no output, and
  // nothing waits.
  start_daemon();
  daemon_->refuse("SET SELF SSML_MODE");
  EXPECT_EQ(probe().probe(), nullptr);
  daemon_->refuse("SET SELF PRIORITY");
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_EQ(daemon_->connections(), 2);

  // One that refuses a message speaks nothing: it is left for a while, so that the
  // checks do not take it up again and again.
  for (const char* refused : {"SPEAK", "hola"}) {
    SCOPED_TRACE(refused);
    probe_.reset();
    daemon_->refuse(refused);
    auto output = probe().probe();
    ASSERT_NE(output, nullptr);
    output->speak("hola", false);
    EXPECT_FALSE(output->is_active());
    const int connections = daemon_->connections();
    now_ += settings_.bounds.retry_after - 1ms;
    EXPECT_EQ(probe().probe(), nullptr);
    EXPECT_EQ(daemon_->connections(), connections);
    now_ += 1ms;
    EXPECT_NE(probe().probe(), nullptr);
  }
}

TEST_F(SpeechDispatcherTest, ASpeakAnsweredWithAnotherRequestsSuccessIsOutOfStepAndNoTextFollowsIt) {
  // Text sent after such an answer would be read as commands. Each time, on the
  // connection the line found and on the new one it is taken to.
  for (const char* reply : {"225-7\r\n225 OK MESSAGE QUEUED\r\n", "213 OK CANCELED\r\n"}) {
    SCOPED_TRACE(reply);
    probe_.reset();
    start_daemon();
    auto output = probe().probe();
    ASSERT_NE(output, nullptr);
    daemon_->take_requests();
    daemon_->answer_instead("SPEAK", reply);
    output->speak("hola", false);
    std::vector<std::string> expected = {"SPEAK"};
    expected.insert(expected.end(), HANDSHAKE.begin(), HANDSHAKE.end());
    expected.push_back("SPEAK");
    EXPECT_THAT(daemon_->take_requests(), ElementsAreArray(expected));
    EXPECT_FALSE(output->is_active());
    EXPECT_EQ(daemon_->connections(), 2);
    daemon_.reset();
  }
}

TEST_F(SpeechDispatcherTest, ATextAnsweredOutOfStepIsNotSentAgainAndTheNextLineTakesANewConnection) {
  // The daemon has the text and may say it: sending it again would say it twice.
  start_daemon();
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  daemon_->take_requests();
  daemon_->answer_instead("hola", "213 OK CANCELED\r\n");
  output->speak("hola", false);
  output->speak("adios", false);
  std::vector<std::string> expected = {"SPEAK", "hola\r\n.\r\n"};
  expected.insert(expected.end(), HANDSHAKE.begin(), HANDSHAKE.end());
  expected.insert(expected.end(), {"SPEAK", "adios\r\n.\r\n"});
  EXPECT_THAT(daemon_->take_requests(), ElementsAreArray(expected));
  EXPECT_EQ(daemon_->connections(), 2);
  EXPECT_TRUE(output->is_active());
}

TEST_F(SpeechDispatcherTest, ASlowDaemonIsUsedAndAMessageIsGivenTimeForItsSize) {
  // The bounds the guides state: 0.5 s, and 4 ms for each KiB of a message's text.
  settings_.bounds.reply = SpeechDispatcherBounds{}.reply;
  settings_.bounds.reply_per_kib = SpeechDispatcherBounds{}.reply_per_kib;
  ASSERT_EQ(settings_.bounds.reply, 500ms);
  ASSERT_EQ(settings_.bounds.reply_per_kib, 4000us);
  start_daemon();
  // Every answer takes 350 ms: each request has its own bound, the connection too.
  daemon_->answer_after(350ms, 350ms);
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  output->speak("uno", true);
  EXPECT_TRUE(output->is_active());
  EXPECT_THAT(daemon_->take_requests(), ::testing::IsSupersetOf({"CANCEL self", "uno\r\n.\r\n"}));

  // A text of 200 KiB is given 0.5 s and 4 ms a KiB (1.3 s): an answer in 1.1 s is in time.
  const std::string words(200 * 1024 - 2, 'a');
  daemon_->answer_after(0ms, 5500us);
  output->speak(words, false);
  output->speak("dos", false);
  EXPECT_TRUE(output->is_active());
  EXPECT_THAT(daemon_->take_requests(),
              ElementsAre("SPEAK", words + "\r\n.\r\n", "SPEAK", "dos\r\n.\r\n", "SET SELF SSML_MODE off"));

  // One answered after its bound (1.3 s) but within twice it costs no more than
  // itself: its late answer (2 s) is waited for at the next request, and the next
  // lines are said on the same connection.
  daemon_->answer_after(0ms, 10ms);
  output->speak(words, false);
  output->speak("tres", false);
  output->speak("cuatro", false);
  EXPECT_TRUE(output->is_active());
  EXPECT_TRUE(daemon_->take_requests() ==
              std::vector<std::string>({"SPEAK", words + "\r\n.\r\n", "SPEAK", "tres\r\n.\r\n", "SPEAK",
                                        "cuatro\r\n.\r\n", "SET SELF SSML_MODE off"}));
  EXPECT_EQ(daemon_->connections(), 1);

  // One answered later still (3.2 s) leaves the connection in doubt: the next line
  // goes to a new one. (The stand-in answers nobody while it holds that answer back,
  // so the new connection may take more than one try.)
  daemon_->answer_after(0ms, 16ms);
  output->speak(words, false);
  daemon_->answer_after(0ms, 0ms);
  output->speak("cinco", false);
  EXPECT_TRUE(output->is_active());
  const auto requests = daemon_->take_requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_THAT(std::vector(requests.end() - 3, requests.end()),
              ElementsAre("SPEAK", "cinco\r\n.\r\n", "SET SELF SSML_MODE off"));
  EXPECT_GE(daemon_->connections(), 2);
  now_ += 1ms;
  EXPECT_NE(probe().probe(), nullptr);
}

TEST_F(SpeechDispatcherTest, NothingListeningStartsTheSpawnCommandWithTheSocketAndConnects) {
  // The script brings the daemon up where the client looks: a listener made aside,
  // moved into place, as a daemon that starts in the background would.
  const auto aside = folder_.path() / "aside.sock";
  test_support::SpeechDispatcherStandIn daemon(aside);
  ASSERT_TRUE(daemon.listening());
  use_spawn_script("mv '" + aside.native() + "' '" + socket_.native() + "'");
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  EXPECT_THAT(spawn_runs(),
              ElementsAre("--spawn --communication-method unix_socket --socket-path " + socket_.native()));
  EXPECT_THAT(daemon.take_requests(), ElementsAreArray(HANDSHAKE));
  std::filesystem::remove(socket_);
}

TEST_F(SpeechDispatcherTest, ALoopbackAddressIsReachedOverTcpAndSpawnedWithItsPort) {
  auto daemon =
      std::make_unique<test_support::SpeechDispatcherStandIn>(test_support::SpeechDispatcherStandIn::OnLoopback{});
  ASSERT_TRUE(daemon->listening());
  const std::uint16_t port = daemon->port();
  settings_.address = SpeechDispatcherAddress{
      .kind = SpeechDispatcherAddress::Kind::ipv4, .socket_path = {}, .ipv4 = {127, 0, 0, 1}, .port = port};
  use_spawn_script("exit 1");
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  output->speak("hola", true);
  EXPECT_TRUE(output->is_active());
  EXPECT_THAT(daemon->take_requests(), ::testing::IsSupersetOf({"CANCEL self", "SPEAK", "hola\r\n.\r\n"}));

  // A port where nothing listens: the daemon is started for that port.
  output.reset();
  daemon.reset();
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_THAT(spawn_runs(), ElementsAre("--spawn --communication-method inet_socket --port " + std::to_string(port)));
}

TEST_F(SpeechDispatcherTest, TheSpawnCommandGetsOnlyTheStandardDescriptorsAndDefaultSignals) {
  // What the bridge holds when it spawns: a descriptor that is not close-on-exec (a
  // log, say), SIGPIPE ignored, and here a signal blocked as well.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, old;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  const auto report = folder_.path() / "report";
  ::setenv("TA_SPAWN_REPORT", report.c_str(), 1);
  settings_.spawn_command = TA_SPAWN_REPORT_PROGRAM;
  EXPECT_EQ(probe().probe(), nullptr);
  ::unsetenv("TA_SPAWN_REPORT");
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::close(inherited);

  std::vector<std::string> arguments, state;
  std::istringstream in(read_file(report));
  for (std::string line; std::getline(in, line);) (line.starts_with("argument ") ? arguments : state).push_back(line);
  EXPECT_THAT(arguments, ElementsAre("argument --spawn", "argument --communication-method", "argument unix_socket",
                                     "argument --socket-path", "argument " + socket_.native()));
  // Nothing blocked, nothing ignored, no other descriptor; and a session of its own,
  // where no Ctrl+C of the bridge's terminal reaches it.
  EXPECT_THAT(state, ::testing::UnorderedElementsAre("descriptor 0", "descriptor 1", "descriptor 2", "session own"));
}

TEST_F(SpeechDispatcherTest, ASpawnCommandThatHangsIsWaitedForOnceThenKilledWithWhatItStartedAndNotRunAgainSoon) {
  const auto pid_file = folder_.path() / "pid";
  const auto child_file = folder_.path() / "child";
  // It starts a program of its own in the background and hangs itself.
  use_spawn_script("sleep 60 &\necho $! > '" + child_file.native() + "'\necho $$ > '" + pid_file.native() +
                   "'\nexec sleep 60");
  const auto start = MonotonicClock::now();
  // While it may still be bringing the daemon up, the output waits for it.
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  const auto waited = MonotonicClock::now() - start;
  EXPECT_GE(waited, settings_.bounds.spawn_wait);
  EXPECT_LT(waited, settings_.bounds.spawn_wait + 10 * settings_.bounds.reply);
  const pid_t pid = std::stoi(read_file(pid_file));
  const pid_t child = std::stoi(read_file(child_file));
  // Killed but not yet collected by the shell that started it, a process is a zombie.
  auto running = [](pid_t process) {
    const std::string stat = read_file("/proc/" + std::to_string(process) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
  };
  auto alive = [pid] { return std::filesystem::exists("/proc/" + std::to_string(pid)); };
  now_ += settings_.bounds.start_wait - 1ms;
  EXPECT_TRUE(output->is_active());
  now_ += 1ms;
  EXPECT_FALSE(output->is_active());
  output.reset();

  // The checks while it runs neither wait for it nor start it again.
  for (int check = 0; check < 2; ++check) {
    now_ += 2s;
    const auto before = MonotonicClock::now();
    EXPECT_EQ(probe().probe(), nullptr);
    EXPECT_LT(MonotonicClock::now() - before, settings_.bounds.spawn_wait);
    EXPECT_TRUE(alive());
  }
  EXPECT_EQ(spawn_runs().size(), 1u);
  EXPECT_TRUE(running(child));
  now_ += 1s;  // 10 s since it started
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_FALSE(alive());
  // What it started goes with it; the shell's orphan is collected by init (or the
  // subreaper) a moment later.
  for (int i = 0; i < 200 && running(child); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(child));
  // A failure: the next half minute starts no other, though a daemon is looked for.
  now_ += settings_.bounds.retry_after - 1ms;
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_EQ(spawn_runs().size(), 1u);
  now_ += 1ms;
  EXPECT_NE(probe().probe(), nullptr);
  EXPECT_EQ(spawn_runs().size(), 2u);
}

TEST_F(SpeechDispatcherTest, ADaemonThatStartsSlowlyLosesNoLineAndItsSpawnCommandIsCollected) {
  // The spawn command brings the daemon up after 2.5 s and ends.
  const auto aside = folder_.path() / "aside.sock";
  test_support::SpeechDispatcherStandIn daemon(aside);
  ASSERT_TRUE(daemon.listening());
  const auto pid_file = folder_.path() / "pid";
  use_spawn_script("echo $$ > '" + pid_file.native() + "'\nsleep 2.5\nmv '" + aside.native() + "' '" +
                   socket_.native() + "'");
  const auto start = MonotonicClock::now();
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  EXPECT_LT(MonotonicClock::now() - start, 2s);
  output->speak("Saludo.", true);
  output->speak("uno", false);
  // An interrupting line drops what waits before it, as it would cut it short.
  output->speak("descartada", false);
  output->speak("dos", true);
  for (int i = 0; i < 300; ++i) output->speak("línea " + std::to_string(i), false);
  EXPECT_TRUE(daemon.take_requests().empty());

  std::this_thread::sleep_for(2600ms);
  now_ += 3s;
  EXPECT_TRUE(output->is_active());
  std::vector<std::string> expected = HANDSHAKE;
  for (const std::string line : {"CANCEL self", "SPEAK", "dos\r\n.\r\n"}) expected.push_back(line);
  // At most 256 lines wait: the last ones are dropped.
  static_assert(SPEECH_DISPATCHER_WAITING_LINES == 256);
  for (int i = 0; i < 255; ++i) {
    expected.push_back("SPEAK");
    expected.push_back("línea " + std::to_string(i) + "\r\n.\r\n");
  }
  const auto requests = daemon.take_requests();
  EXPECT_EQ(requests.size(), expected.size());
  EXPECT_TRUE(requests == expected);
  // The ended spawn command was collected: no zombie is left.
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  output.reset();
  std::filesystem::remove(socket_);
}

TEST_F(SpeechDispatcherTest, ASpawnCommandStoppedBeforeItsDaemonListensIsStartedAgainAtMostOnceASecond) {
  // A service manager stopping the daemon again at once: the spawn command gets SIGTERM
  // before anything listens. Stopped at its first run, the second brings the daemon up,
  // and the line that waited meanwhile is said.
  const auto aside = folder_.path() / "aside.sock";
  test_support::SpeechDispatcherStandIn daemon(aside);
  ASSERT_TRUE(daemon.listening());
  use_spawn_script("[ $(wc -l < '" + runs_.native() + "') -gt 1 ] || kill -TERM $$\nmv '" + aside.native() + "' '" +
                   socket_.native() + "'");
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  output->speak("hola", false);
  EXPECT_EQ(spawn_runs().size(), 1u);
  now_ += settings_.bounds.spawn_wait;
  EXPECT_TRUE(output->is_active());
  std::vector<std::string> expected = HANDSHAKE;
  for (const std::string line : {"SPEAK", "hola\r\n.\r\n"}) expected.push_back(line);
  EXPECT_THAT(daemon.take_requests(), ElementsAreArray(expected));
  EXPECT_EQ(spawn_runs().size(), 2u);
  output.reset();
  std::filesystem::remove(socket_);

  // Stopped at every run: started again while lines wait, once a second.
  probe_.reset();
  std::filesystem::remove(runs_);
  use_spawn_script("kill -TERM $$");
  output = probe().probe();
  ASSERT_NE(output, nullptr);
  for (int i = 0; i < 3; ++i) {
    output->speak("nadie " + std::to_string(i), false);
    EXPECT_TRUE(output->is_active());
    EXPECT_EQ(spawn_runs().size(), static_cast<std::size_t>(i + 1));
    now_ += settings_.bounds.spawn_wait;
  }
}

TEST_F(SpeechDispatcherTest, AFailedSpawnIsNotRepeatedSoonButADaemonThatAppearsIsTakenAtOnce) {
  const struct {
    const char* label;
    std::string script;  // empty: the command does not exist
  } cases[] = {
      {"refuses to start", "exit 1"},
      {"crashes", "kill -SEGV $$"},
      {"is missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    probe_.reset();
    std::filesystem::remove(runs_);
    if (c.script.empty()) {
      settings_.spawn_command = (folder_.path() / "no-such-daemon").native();
    } else {
      use_spawn_script(c.script);
    }
    EXPECT_EQ(probe().probe(), nullptr);
    now_ += 3s;
    EXPECT_EQ(probe().probe(), nullptr);
    EXPECT_EQ(spawn_runs().size(), c.script.empty() ? 0u : 1u);
    start_daemon();
    now_ += 3s;
    EXPECT_NE(probe().probe(), nullptr);
    daemon_.reset();
  }

  // One that ends well but starts nothing is waited for as a daemon that starts slowly,
  // then counts as failed.
  probe_.reset();
  std::filesystem::remove(runs_);
  use_spawn_script("exit 0");
  auto output = probe().probe();
  ASSERT_NE(output, nullptr);
  now_ += settings_.bounds.start_wait;
  EXPECT_FALSE(output->is_active());
  now_ += 3s;
  EXPECT_EQ(probe().probe(), nullptr);
  EXPECT_EQ(spawn_runs().size(), 1u);
  start_daemon();
  now_ += 3s;
  EXPECT_NE(probe().probe(), nullptr);
}

TEST_F(SpeechDispatcherTest, TheLoopFallsBackWhenTheDaemonGoesAndComesBackWithIt) {
  start_daemon();
  test_support::FakePlatform platform;
  const OutputProbes probes{[this](bool) { return probe().probe(); }};
  // Bounds for the fake clock: an idle reader's answer is always waited for.
  auto bridge = MainLoop::start({.log_path = "x.log"}, platform, probes, nullptr,
                                {.silent_after = 1h, .probe_timeout = 1h, .answer_wait = 20s});
  ASSERT_TRUE(bridge.current_output().settle(20s));
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Lector activo: Speech Dispatcher");
  EXPECT_EQ(daemon_->take_requests().back(), "Puente de voz de Tarvik Vodura iniciado.\r\n.\r\n");

  auto three_seconds_later = [&] {
    platform.clock += std::chrono::seconds(3);
    now_ += std::chrono::seconds(3);
    bridge.run_pass();
    ASSERT_TRUE(bridge.current_output().settle(20s));
  };
  daemon_.reset();
  three_seconds_later();
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Cambio de lector: Speech Dispatcher -> ninguno");

  start_daemon();
  three_seconds_later();
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Cambio de lector: ninguno -> Speech Dispatcher");
  EXPECT_EQ(bridge.current_output().name(), "Speech Dispatcher");
}

TEST_F(SpeechDispatcherTest, ADaemonThatRefusesEveryMessageIsReportedOnceOnTheConsole) {
  start_daemon();
  daemon_->refuse("SPEAK");
  test_support::FakePlatform platform;
  const OutputProbes probes{[this](bool) { return probe().probe(); }};
  // Bounds for the fake clock: an idle reader's answer is always waited for.
  auto bridge = MainLoop::start({.log_path = "x.log"}, platform, probes, nullptr,
                                {.silent_after = 1h, .probe_timeout = 1h, .answer_wait = 20s});
  ASSERT_TRUE(bridge.current_output().settle(20s));
  EXPECT_EQ(platform.console.back(), "[ta-bridge] Lector activo: Speech Dispatcher");
  const auto start_lines = platform.console.size();
  // Checks every 3 s over the half minute in which the daemon is left alone.
  for (int check = 0; check < 9; ++check) {
    platform.clock += std::chrono::seconds(3);
    now_ += std::chrono::seconds(3);
    bridge.run_pass();
    ASSERT_TRUE(bridge.current_output().settle(20s));
  }
  EXPECT_THAT(std::vector(platform.console.begin() + static_cast<std::ptrdiff_t>(start_lines), platform.console.end()),
              ElementsAre("[ta-bridge] Cambio de lector: Speech Dispatcher -> ninguno"));
  EXPECT_EQ(daemon_->connections(), 1);
}

}  // namespace
}  // namespace ta
