// The Speech Dispatcher output and the connector that reaches, starts and waits for
// the daemon. Nothing arrives on a connection unasked, since no notification is ever
// switched on.
//
// The daemon may accept a connection and never answer (deadlocked on its audio,
// stopped by a signal), and its spawn command may take as long as it likes, so every
// wait here ends by a deadline, and what timed out is left alone for a while instead
// of costing every output check the same wait again. Slow is not hung: a message's
// text is given time in proportion to its size, and a daemon that is being restarted
// or is still starting is waited for, with the lines said meanwhile kept in order.
#include "speech/speech_dispatcher_output.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/stream_socket.h"
#include "speech/ssip_connection.h"
#include "speech/system_voice.h"

namespace ta {

namespace {

MonotonicClock::time_point short_deadline(const SpeechDispatcherBounds& bounds) {
  return MonotonicClock::now() + bounds.reply;
}

// A message's text: the short bound and the time the daemon may take for its size.
MonotonicClock::time_point message_deadline(const SpeechDispatcherBounds& bounds, std::size_t bytes) {
  const auto kib = static_cast<std::chrono::microseconds::rep>((bytes + 1023) / 1024);
  return MonotonicClock::now() + bounds.reply + bounds.reply_per_kib * kib;
}

enum class OpenFailure { no_listener, timed_out, failed };

std::vector<std::string> spawn_arguments(const SpeechDispatcherAddress& address) {
  if (address.kind == SpeechDispatcherAddress::Kind::local_socket) {
    return {"--spawn", "--communication-method", "unix_socket", "--socket-path", address.socket_path};
  }
  return {"--spawn", "--communication-method", "inet_socket", "--port", std::to_string(address.port)};
}

std::string quoted_client_name(std::string_view name) {
  // The name travels inside double quotes on one line.
  std::string clean;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    clean.push_back(byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' ? '_' : c);
  }
  return "SET SELF CLIENT_NAME \"" + clean + "\"\r\n";
}

}  // namespace

// What the probe and the outputs it made share: how to reach the daemon, the spawn
// command while it runs, and what is left alone for a while.
struct SpeechDispatcherProbe::Connector {
  SpeechDispatcherSettings settings;
  SpeechDispatcherProbe::Clock clock;
  // No connection is tried before this (a daemon that hung or refused a message).
  MonotonicClock::time_point quiet_until = MonotonicClock::time_point::min();
  // No spawn command is started before this (one failed).
  MonotonicClock::time_point no_spawn_until = MonotonicClock::time_point::min();
  // The spawn command while it runs, and when it began.
  std::optional<ChildProcess> spawn;
  MonotonicClock::time_point spawn_began{};
  // When the latest spawn command began, until the daemon answered or the command was
  // found to have failed.
  std::optional<MonotonicClock::time_point> spawn_started;

  void leave_alone() { quiet_until = clock() + settings.bounds.retry_after; }

  // Connects and asks for the client name, text mode and the priority of every text,
  // each within its own bound.
  std::expected<SsipConnection, OpenFailure> open() {
    const SpeechDispatcherAddress& address = *settings.address;
    const auto& bounds = settings.bounds;
    auto socket = address.kind == SpeechDispatcherAddress::Kind::local_socket
                      ? StreamSocket::connect_local(address.socket_path, short_deadline(bounds))
                      : StreamSocket::connect_ipv4(address.ipv4, address.port, short_deadline(bounds));
    if (!socket) {
      switch (socket.error()) {
        case SocketFailure::no_listener:
          return std::unexpected(OpenFailure::no_listener);
        case SocketFailure::timed_out:
          leave_alone();
          return std::unexpected(OpenFailure::timed_out);
        default:
          return std::unexpected(OpenFailure::failed);
      }
    }
    SsipConnection connection(std::move(*socket));
    // Priority message, the one screen readers use: the bridge's lines and theirs
    // queue together and never cut each other; text and notification speech of other
    // clients yields to them, as the daemon's priorities have it.
    for (const std::string& command :
         {quoted_client_name(settings.client_name), std::string("SET SELF SSML_MODE off\r\n"),
          std::string("SET SELF PRIORITY message\r\n")}) {
      if (auto done = connection.request(command, short_deadline(bounds)); !done) {
        if (done.error() != RequestFailure::timed_out && done.error() != RequestFailure::send_timed_out) {
          return std::unexpected(OpenFailure::failed);
        }
        leave_alone();
        return std::unexpected(OpenFailure::timed_out);
      }
    }
    // The daemon answers: whatever its spawn command does from here on is no failure.
    spawn_started.reset();
    return connection;
  }

  // Collects a spawn command that has ended, and kills one that has run too long. One
  // that failed before the daemon answered holds off the next for a while.
  void settle_spawn() {
    if (!spawn) return;
    if (spawn->state() == ProcessState::running) {
      if (clock() - spawn_began < settings.bounds.spawn_limit) return;
      spawn->kill();
    }
    const bool succeeded = spawn->state() == ProcessState::succeeded;
    spawn.reset();
    if (!succeeded && spawn_started) spawn_given_up();
  }

  void spawn_given_up() {
    spawn_started.reset();
    no_spawn_until = clock() + settings.bounds.retry_after;
  }

  // Whether a daemon being started may still come up: its spawn command began a short
  // while ago and has not failed.
  [[nodiscard]] bool starting() const { return spawn_started && clock() - *spawn_started < settings.bounds.start_wait; }

  struct Reached {
    std::optional<SsipConnection> connection;
    bool starting = false;  // none yet, but the daemon is being started
  };

  // A connection to the daemon, starting it when nothing listens at an address of this
  // machine; or word that it is starting; or neither.
  Reached reach() {
    if (!settings.address) return {};
    settle_spawn();
    if (clock() < quiet_until) return {};
    auto connection = open();
    if (connection) return {std::move(*connection)};
    if (connection.error() != OpenFailure::no_listener || !settings.address->on_this_machine()) return {};
    if (starting()) return {.connection = std::nullopt, .starting = true};
    // A spawn command that ended well and left nothing listening in time has failed,
    // whatever it said: another waits. One still running is judged when it ends.
    if (spawn_started && !spawn) spawn_given_up();
    if (spawn || clock() < no_spawn_until) return {};
    if (!start_spawn()) return {};
    (void)spawn->wait_for_end(settings.bounds.spawn_wait);
    settle_spawn();
    if (!spawn_started) return {};
    connection = open();
    if (connection) return {std::move(*connection)};
    if (connection.error() == OpenFailure::no_listener && starting()) {
      return {.connection = std::nullopt, .starting = true};
    }
    if (!spawn) spawn_given_up();
    return {};
  }

  bool start_spawn() {
    const auto program = find_program(settings.spawn_command);
    auto started = program ? ChildProcess::start(*program, spawn_arguments(*settings.address))
                           : std::expected<ChildProcess, SystemError>(std::unexpected(SystemError{ENOENT}));
    if (!started) {
      no_spawn_until = clock() + settings.bounds.retry_after;
      return false;
    }
    spawn.emplace(std::move(*started));
    spawn_began = clock();
    spawn_started = spawn_began;
    return true;
  }
};

namespace {

using Connector = SpeechDispatcherProbe::Connector;

class SpeechDispatcherOutput final : public SpeechOutput {
 public:
  SpeechDispatcherOutput(std::optional<SsipConnection> connection, std::shared_ptr<Connector> connector)
      : connection_(std::move(connection)), connector_(std::move(connector)) {}

  [[nodiscard]] std::string_view name() const override { return "Speech Dispatcher"; }

  void speak(std::string_view text, bool interrupt) override {
    std::string data = ssip_message_data(text);
    // A text that ends at once (a NUL first) says nothing.
    if (data == ".\r\n") {
      if (interrupt) cancel();
      return;
    }
    if (failed_) return;
    if (!connection_ && !reconnect()) {
      wait_for_daemon(std::move(data), interrupt);
      return;
    }
    if (auto said = say(data, interrupt); !said) {
      if (said.error() != RequestFailure::lost) {
        fail(said.error());
        return;
      }
      // The connection was dead (a daemon restarted, say): the line goes to a new one.
      connection_.reset();
      if (!reconnect()) {
        wait_for_daemon(std::move(data), interrupt);
        return;
      }
      if (said = say(data, interrupt); !said) fail(said.error());
    }
  }

  void cancel() override {
    if (failed_) return;
    waiting_.clear();
    waiting_bytes_ = 0;
    if (!connection_) return;
    // Nothing of the bridge's is being said by a daemon that has gone.
    settle(connection_->request("CANCEL self\r\n", short_deadline(bounds())));
  }

  // Between lines nothing else would notice a daemon that has gone or hangs, so the
  // check asks for the text mode once more: a cheap request that changes nothing. It
  // also collects a spawn command that has ended, and tries again to reach a daemon
  // that is starting.
  [[nodiscard]] bool is_active() override {
    connector_->settle_spawn();
    if (failed_) return false;
    if (!connection_) {
      reconnect();
      return !failed_;
    }
    settle(connection_->request("SET SELF SSML_MODE off\r\n", short_deadline(bounds())));
    return !failed_;
  }

 private:
  struct WaitingLine {
    std::string data;
    bool interrupt;
  };

  [[nodiscard]] const SpeechDispatcherBounds& bounds() const { return connector_->settings.bounds; }

  // Sends one line: the cancel it asks for, the command and the message's text. The
  // priority set at the start queues the text behind what is being said and drops
  // nothing that waits. A text the daemon is slow to take costs that line alone.
  std::expected<void, RequestFailure> say(const std::string& data, bool interrupt) {
    if (interrupt) {
      if (auto done = connection_->request("CANCEL self\r\n", short_deadline(bounds())); !done) return done;
    }
    if (auto done = connection_->request("SPEAK\r\n", short_deadline(bounds()), Expected::receiving_data); !done) {
      // No text has gone: on a connection out of step the line waits for a new one.
      if (done.error() == RequestFailure::out_of_step) return std::unexpected(RequestFailure::lost);
      return done;
    }
    auto done = connection_->request(data, message_deadline(bounds(), data.size()), Expected::message_queued);
    if (done || done.error() == RequestFailure::refused || done.error() == RequestFailure::lost) return done;
    // The daemon took the text and answered out of step: the line may be queued, so it
    // is not sent again, and the next line opens another connection.
    if (done.error() == RequestFailure::out_of_step) {
      connection_.reset();
      return {};
    }
    // Its reply is still owed and is passed over at the next request. A text not all
    // sent leaves the daemon reading a message that never ends: that connection is
    // dropped and the next line opens another.
    if (done.error() == RequestFailure::send_timed_out) connection_.reset();
    return {};
  }

  // After a request between lines: a daemon found gone is reached again at once; any
  // other failure ends the output.
  void settle(const std::expected<void, RequestFailure>& done) {
    if (done) return;
    if (done.error() == RequestFailure::lost) {
      connection_.reset();
      reconnect();
    } else {
      fail(done.error());
    }
  }

  // Once one request has failed, the output makes no other: a daemon that did not
  // answer one would not answer the next one either, and each would cost the bound.
  // A short request that timed out or a refused message leaves the daemon alone for a
  // while, so that the check's selection does not take it again at once.
  void fail(RequestFailure failure) {
    failed_ = true;
    waiting_.clear();
    waiting_bytes_ = 0;
    if (failure != RequestFailure::lost) connector_->leave_alone();
  }

  // A connection to the daemon, with every line that waited said on it first; false
  // when there is none yet (the daemon is starting) or none to be had (the output has
  // failed).
  bool reconnect() {
    auto reached = connector_->reach();
    if (!reached.connection) {
      if (!reached.starting) {
        failed_ = true;
        waiting_.clear();
        waiting_bytes_ = 0;
      }
      return false;
    }
    connection_ = std::move(reached.connection);
    while (!waiting_.empty() && connection_) {
      const WaitingLine line = std::move(waiting_.front());
      waiting_.pop_front();
      waiting_bytes_ -= line.data.size();
      if (auto said = say(line.data, line.interrupt); !said) {
        fail(said.error());
        return false;
      }
    }
    return connection_.has_value();
  }

  // Keeps a line for the daemon that is starting. An interrupting line would cancel
  // what is before it, so that is dropped at once.
  void wait_for_daemon(std::string data, bool interrupt) {
    if (failed_) return;
    if (interrupt) {
      waiting_.clear();
      waiting_bytes_ = 0;
    }
    if (waiting_.size() >= SPEECH_DISPATCHER_WAITING_LINES ||
        data.size() > SPEECH_DISPATCHER_WAITING_BYTES - waiting_bytes_)
      return;
    waiting_bytes_ += data.size();
    waiting_.push_back({std::move(data), interrupt});
  }

  std::optional<SsipConnection> connection_;
  std::shared_ptr<Connector> connector_;
  std::deque<WaitingLine> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace

SpeechDispatcherProbe::SpeechDispatcherProbe(SpeechDispatcherSettings settings, Clock clock)
    : connector_(std::make_shared<Connector>()) {
  connector_->settings = std::move(settings);
  connector_->clock = std::move(clock);
}

SpeechDispatcherProbe::~SpeechDispatcherProbe() = default;

std::unique_ptr<SpeechOutput> SpeechDispatcherProbe::probe() {
  auto reached = connector_->reach();
  if (!reached.connection && !reached.starting) return nullptr;
  return std::make_unique<SpeechDispatcherOutput>(std::move(reached.connection), connector_);
}

SystemVoiceProbe system_voice_probe() {
  auto probe = std::make_shared<SpeechDispatcherProbe>(speech_dispatcher_settings_from_environment());
  return [probe] { return probe->probe(); };
}

}  // namespace ta
