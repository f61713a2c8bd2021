// The Speech Dispatcher output and the connector that reaches, starts and waits for
// the daemon.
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
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/descriptor_limit.h"
#include "platform/stream_socket.h"
#include "speech/library_diagnosis.h"
#include "speech/own_lines.h"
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

// The daemon's list of voices runs to hundreds of KiB (one line per voice and variant
// of every module): it is given the time of a text of this size.
constexpr std::size_t VOICE_LIST_BYTES = 1024 * 1024;

std::expected<void, RequestFailure> ask_for_voices(SsipConnection& connection, const SpeechDispatcherBounds& bounds) {
  return connection.request("LIST SYNTHESIS_VOICES\r\n", message_deadline(bounds, VOICE_LIST_BYTES));
}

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

// What the probe and the outputs it made share: how to reach the daemon, where it is in
// its lifecycle as the bridge sees it, and what the bridge learned of it.
struct SpeechDispatcherProbe::Connector {
  SpeechDispatcherSettings settings;
  SpeechDispatcherProbe::Clock clock;
  ReaderNotices* notices = nullptr;

  // The daemon's lifecycle: one phase, and the one time point at which it ends.
  enum class Phase {
    ready,     // connect at will; start the daemon when nothing listens
    starting,  // the spawn command began: lines wait for the daemon until the deadline
    coming,    // a connection was found dead: the daemon is going or coming back, and
               // lines wait for it until the deadline
    no_spawn,  // a spawn failed: a daemon is looked for, none is started before the deadline
    quiet,     // the daemon hung or refused a message: nothing is tried before the deadline
  };
  Phase phase = Phase::ready;
  MonotonicClock::time_point deadline{};

  // The latest spawn command while it runs, and when it is killed.
  struct Spawn {
    ChildProcess process;
    MonotonicClock::time_point kill_at;
  };
  std::optional<Spawn> spawn;

  // Short requests in a row that went unanswered; two make a hung daemon.
  int unanswered = 0;
  // The daemon the bridge started, by its process number, while it is the one answering.
  std::optional<int> own_daemon;
  // The daemon took messages and said none of them; its voice is asked for at every
  // probe until it has one again.
  bool voiceless = false;
  // A daemon of the bridge's that lost its voice is started again once only.
  bool restarted = false;
  // No spawn command is started before this time: one a while after the last began.
  MonotonicClock::time_point next_spawn{};

  void enter(Phase next, std::chrono::milliseconds length) {
    phase = next;
    deadline = clock() + length;
  }

  void leave_alone() { enter(Phase::quiet, settings.bounds.retry_after); }

  // A connection was found dead: whatever listens next may still be the daemon that is
  // going, so a reset or a silence there counts as its going, for a while.
  void lost() {
    if (phase == Phase::ready) enter(Phase::coming, settings.bounds.start_wait);
  }

  // A short request went unanswered; true when that makes the daemon hung, which is
  // then left alone.
  bool unanswered_once_more() {
    if (++unanswered < 2) return false;
    unanswered = 0;
    leave_alone();
    return true;
  }

  // Whether lines may wait for a daemon that is not there yet.
  [[nodiscard]] bool waiting() const {
    return (phase == Phase::starting || phase == Phase::coming) && clock() < deadline;
  }

  // Ends a phase whose time is up, and collects a spawn command that has ended or
  // kills one that has run too long. One that failed while lines waited for its daemon
  // holds off the next for a while.
  void settle() {
    if (spawn) {
      if (spawn->process.state() == ProcessState::running && clock() >= spawn->kill_at) spawn->process.kill();
      const ProcessState state = spawn->process.state();
      if (state != ProcessState::running) {
        spawn.reset();
        if (state == ProcessState::failed && phase == Phase::starting) spawn_failed();
        if (state == ProcessState::stopped && phase == Phase::starting) spawn_stopped();
      }
    }
    if (phase != Phase::ready && clock() >= deadline) {
      // A spawn command that ended well and left nothing listening in time has failed,
      // whatever it said; one still running is judged when it ends.
      if (phase == Phase::starting && !spawn) {
        spawn_failed();
      } else if (phase != Phase::starting) {
        phase = Phase::ready;
      }
    }
  }

  void spawn_failed() { enter(Phase::no_spawn, settings.bounds.retry_after); }

  // The daemon was stopped on its way up (a service manager stopping it again before
  // it listened): it is going, as a running daemon that is stopped is, and the next
  // one is started, though never sooner than `spawn_wait` after the last began.
  void spawn_stopped() { enter(Phase::coming, settings.bounds.start_wait); }

  enum class OpenFailure {
    no_listener,  // nothing listens
    going,        // reset, closed or silent right after a connection was found dead
    hung,         // a second short request in a row went unanswered
    refused,      // the daemon refused the set-up
    voiceless,    // the daemon answers and still has no voice
    failed,       // anything else
  };

  // Connects and asks for the client name, text mode, the priority of every text and
  // the events of its messages, each within its own bound. A daemon that leaves one of
  // them unanswered is tried once more at once.
  std::expected<SsipConnection, OpenFailure> open() {
    for (;;) {
      auto opened = open_once();
      if (opened || opened.error() != OpenFailure::going || phase == Phase::coming) return opened;
      // Unanswered once, outside a restart: a second try tells slow from hung.
    }
  }

  std::expected<SsipConnection, OpenFailure> open_once() {
    const SpeechDispatcherAddress& address = *settings.address;
    const auto& bounds = settings.bounds;
    auto socket = address.kind == SpeechDispatcherAddress::Kind::local_socket
                      ? StreamSocket::connect_local(address.socket_path, short_deadline(bounds))
                      : StreamSocket::connect_ipv4(address.ipv4, address.port, short_deadline(bounds));
    if (!socket) {
      switch (socket.error()) {
        case SocketFailure::no_listener:
          return std::unexpected(OpenFailure::no_listener);
        // A listener that lets a connection wait is one that no longer accepts: a
        // daemon on its way out, or one stuck; neither is worth a second wait now.
        case SocketFailure::timed_out:
          return std::unexpected(phase == Phase::coming ? OpenFailure::going : OpenFailure::failed);
        default:
          return std::unexpected(OpenFailure::failed);
      }
    }
    SsipConnection connection(std::move(*socket));
    // Priority message, the one screen readers use: the bridge's lines and theirs
    // queue together and never cut each other; text and notification speech of other
    // clients yields to them, as the daemon's priorities have it. The events tell
    // whether the daemon still speaks what it takes.
    for (const std::string& command :
         {quoted_client_name(settings.client_name), std::string("SET SELF SSML_MODE off\r\n"),
          std::string("SET SELF PRIORITY message\r\n"), std::string("SET SELF NOTIFICATION all on\r\n")}) {
      if (auto done = connection.request(command, short_deadline(bounds)); !done) {
        switch (done.error()) {
          case RequestFailure::refused:
            return std::unexpected(OpenFailure::refused);
          case RequestFailure::timed_out:
          case RequestFailure::send_timed_out:
            // Right after a connection was found dead, silence is a daemon winding down.
            if (phase == Phase::coming) return std::unexpected(OpenFailure::going);
            if (unanswered_once_more()) return std::unexpected(OpenFailure::hung);
            return std::unexpected(OpenFailure::going);
          default:
            // A daemon on its way out accepts and then resets the connection.
            return std::unexpected(phase == Phase::coming ? OpenFailure::going : OpenFailure::failed);
        }
      }
    }
    // Silence counts until a whole set-up is answered: a daemon that answers its first
    // commands and leaves a later one unanswered at every try is hung too.
    unanswered = 0;
    if (voiceless) {
      // Told apart from a daemon that is only slow: this one says it has no voice.
      auto voices = ask_for_voices(connection, bounds);
      if (!voices && voices.error() == RequestFailure::refused) return std::unexpected(OpenFailure::voiceless);
      if (!voices) return std::unexpected(OpenFailure::failed);
      voiceless = false;
    }
    if (phase == Phase::starting) own_daemon = connection.peer_process();
    if (phase == Phase::starting || phase == Phase::coming) phase = Phase::ready;
    (void)connection.take_news();
    return connection;
  }

  struct Reached {
    std::optional<SsipConnection> connection;
    bool waiting = false;  // none yet, but the daemon is starting or coming back
  };

  // A connection to the daemon, starting it when nothing listens at an address of this
  // machine; or word that lines may wait for it; or neither.
  Reached reach() {
    if (!settings.address) return {};
    settle();
    if (phase == Phase::quiet) return {};
    auto connection = open();
    if (connection) return {std::move(*connection)};
    switch (connection.error()) {
      case OpenFailure::going:
        return {.connection = std::nullopt, .waiting = waiting()};
      case OpenFailure::no_listener:
        break;
      default:
        return {};
    }
    if (!settings.address->on_this_machine()) return {.connection = std::nullopt, .waiting = waiting()};
    if (phase == Phase::starting || spawn || clock() < next_spawn) {
      return {.connection = std::nullopt, .waiting = waiting()};
    }
    if (phase == Phase::no_spawn || !start_spawn()) return {.connection = std::nullopt, .waiting = waiting()};
    (void)spawn->process.wait_for_end(settings.bounds.spawn_wait);
    settle();
    if (phase != Phase::starting && phase != Phase::coming) return {};
    connection = open();
    if (connection) return {std::move(*connection)};
    if (connection.error() == OpenFailure::no_listener || connection.error() == OpenFailure::going) {
      return {.connection = std::nullopt, .waiting = waiting()};
    }
    return {};
  }

  bool start_spawn() {
    const auto program = find_program(settings.spawn_command);
    auto started = program ? ChildProcess::start(*program, spawn_arguments(*settings.address))
                           : std::expected<ChildProcess, SystemError>(std::unexpected(SystemError{ENOENT}));
    if (!started) {
      spawn_failed();
      return false;
    }
    spawn.emplace(Spawn{.process = std::move(*started), .kill_at = clock() + settings.bounds.spawn_limit});
    next_spawn = clock() + settings.bounds.spawn_wait;
    enter(Phase::starting, settings.bounds.start_wait);
    return true;
  }

  // The daemon at the other end of `connection` takes messages and says none. Tells
  // the player once; a daemon the bridge started is stopped, so that the next line
  // starts a new one, the first time only.
  void voice_gone(const SsipConnection& connection) {
    voiceless = true;
    const auto daemon = connection.peer_process();
    if (!restarted && daemon && daemon == own_daemon && ask_process_to_end(*daemon)) {
      restarted = true;
      own_daemon.reset();
      voiceless = false;
      enter(Phase::coming, settings.bounds.start_wait);
      notice(std::string(VOICELESS_OWN_DAEMON_LINE));
      return;
    }
    notice(std::string(VOICELESS_DAEMON_LINE));
  }

  void notice(std::string line) const {
    if (notices != nullptr) notices->add(std::move(line));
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
    Line line{.data = std::move(data), .interrupt = interrupt};
    // Lines already waiting go first; this one waits behind them.
    if (!connection_ && !reconnect(MonotonicClock::now())) {
      wait_for_daemon(std::move(line));
      return;
    }
    const Outcome outcome = say(line);
    if (outcome != Outcome::again) return;
    // The connection was dead (a daemon stopped or restarted, say): the line goes to a
    // new one, which is looked for as long as the line's own bound lasts.
    if (!reconnect(message_deadline(bounds(), line.data.size()))) {
      wait_for_daemon(std::move(line));
      return;
    }
    if (say(line) == Outcome::again) give_up_or_wait(std::move(line));
  }

  void cancel() override {
    if (failed_) return;
    waiting_.clear();
    waiting_bytes_ = 0;
    unstarted_.clear();
    if (!connection_) return;
    // Nothing of the bridge's is being said by a daemon that has gone.
    if (command("CANCEL self\r\n") == Outcome::again) reconnect(MonotonicClock::now());
  }

  // Between lines nothing else would notice a daemon that has gone or hangs, so the
  // check asks for the text mode once more: a cheap request that changes nothing. It
  // also collects a spawn command that has ended, tries again to reach a daemon that is
  // starting, and asks a daemon that has begun none of the bridge's waiting messages
  // for a while whether it has a voice at all.
  [[nodiscard]] bool is_active() override {
    connector_->settle();
    if (failed_) return false;
    if (!connection_) {
      reconnect(MonotonicClock::now());
      return !failed_;
    }
    if (command("SET SELF SSML_MODE off\r\n") == Outcome::again) {
      reconnect(MonotonicClock::now());
      return !failed_;
    }
    if (connection_) check_voice();
    return !failed_;
  }

 private:
  struct Line {
    std::string data;
    bool interrupt;
  };
  enum class Outcome {
    said,    // the daemon has the line (or the request)
    again,   // the connection was dead before the daemon took it: it goes to a new one
    failed,  // the output has failed
  };

  [[nodiscard]] const SpeechDispatcherBounds& bounds() const { return connector_->settings.bounds; }

  // Sends one line: the cancel it asks for, the command and the message's text. The
  // priority set at the start queues the text behind what is being said and drops
  // nothing that waits. A text the daemon is slow to take costs that line alone.
  Outcome say(const Line& line) {
    if (line.interrupt) {
      if (const Outcome cancelled = command("CANCEL self\r\n"); cancelled != Outcome::said) return cancelled;
      unstarted_.clear();
    }
    if (const Outcome started = command("SPEAK\r\n", Expected::receiving_data); started != Outcome::said) {
      return started;
    }
    auto done = connection_->request(line.data, message_deadline(bounds(), line.data.size()), Expected::message_queued);
    keep_news();
    if (done) return Outcome::said;
    switch (done.error()) {
      case RequestFailure::refused:
        fail_and_leave_alone();
        return Outcome::failed;
      case RequestFailure::lost:
        drop_dead_connection();
        return Outcome::again;
      // Its reply is still owed and is waited for at the next request.
      case RequestFailure::timed_out:
        return Outcome::said;
      // The daemon took the text and answered out of step, or is reading a message that
      // never ends: the line may be queued, so it is not sent again, and the next line
      // opens another connection.
      case RequestFailure::out_of_step:
      case RequestFailure::send_timed_out:
        connection_.reset();
        return Outcome::said;
    }
    return Outcome::said;
  }

  // One short request. A daemon found gone, out of step or silent once is looked for
  // again; one silent twice in a row, or refusing, ends the output.
  Outcome command(std::string_view bytes, Expected expected = Expected::success) {
    auto done = connection_->request(bytes, short_deadline(bounds()), expected);
    keep_news();
    if (done) {
      connector_->unanswered = 0;
      return Outcome::said;
    }
    if (done.error() == RequestFailure::refused) {
      fail_and_leave_alone();
      return Outcome::failed;
    }
    return after_command_failure(done.error());
  }

  Outcome after_command_failure(RequestFailure failure) {
    if (failure == RequestFailure::timed_out || failure == RequestFailure::send_timed_out) {
      // A silence is no sign of a daemon going: it counts towards a hung one.
      connection_.reset();
      if (connector_->unanswered_once_more()) {
        fail();
        return Outcome::failed;
      }
      return Outcome::again;
    }
    // Replies out of step come from a daemon that is there, not one going.
    if (failure == RequestFailure::out_of_step) {
      connection_.reset();
    } else {
      drop_dead_connection();
    }
    return Outcome::again;
  }

  // The connection was closed or reset, or its replies are out of step.
  void drop_dead_connection() {
    connection_.reset();
    connector_->lost();
  }

  // Once the output has failed it makes no other request: a daemon that did not answer
  // would not answer the next one either, and each would cost the bound.
  void fail() {
    failed_ = true;
    waiting_.clear();
    waiting_bytes_ = 0;
    unstarted_.clear();
  }

  // A refused message leaves the daemon alone for a while, so that the check's
  // selection does not take it again at once.
  void fail_and_leave_alone() {
    fail();
    connector_->leave_alone();
  }

  // A connection to the daemon, tried until `until`, with every line that waited said
  // on it first; false when there is none yet (the daemon is starting or coming back)
  // or none to be had (the output has failed).
  bool reconnect(MonotonicClock::time_point until) {
    for (;;) {
      auto reached = connector_->reach();
      if (reached.connection) {
        connection_ = std::move(reached.connection);
        // What an earlier connection's daemon took is told of there alone, by that
        // daemon's numbers: it says nothing of this one's voice.
        unstarted_.clear();
        if (flush_waiting()) return true;
        if (failed_) return false;
        // Found dead again at once, with no daemon on its way: the lines are lost.
        if (!connector_->waiting()) {
          fail();
          return false;
        }
      } else if (!reached.waiting) {
        fail();
        return false;
      }
      if (MonotonicClock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Says the lines that waited, in order; false when the connection was found dead
  // again (the rest wait on) or the output failed.
  bool flush_waiting() {
    while (!waiting_.empty()) {
      if (!connection_) return false;
      const Outcome outcome = say(waiting_.front());
      if (outcome != Outcome::said) return false;
      waiting_bytes_ -= waiting_.front().data.size();
      waiting_.pop_front();
    }
    return connection_.has_value();
  }

  // A second connection failed the line as the first did: it waits while the daemon
  // may be starting or coming back, and otherwise the output has failed.
  void give_up_or_wait(Line line) {
    if (connector_->waiting()) {
      wait_for_daemon(std::move(line));
    } else {
      fail();
    }
  }

  // Keeps a line for the daemon that is starting or coming back. An interrupting line
  // would cancel what is before it, so that is dropped at once.
  void wait_for_daemon(Line line) {
    if (failed_) return;
    if (line.interrupt) {
      waiting_.clear();
      waiting_bytes_ = 0;
    }
    if (waiting_.size() >= SPEECH_DISPATCHER_WAITING_LINES ||
        line.data.size() > SPEECH_DISPATCHER_WAITING_BYTES - waiting_bytes_) {
      return;
    }
    waiting_bytes_ += line.data.size();
    waiting_.push_back(std::move(line));
  }

  // What the daemon said of the bridge's messages: those it took and has not begun yet,
  // and when it last told of any.
  void keep_news() {
    if (!connection_) return;
    const SsipNews news = connection_->take_news();
    const auto now = connector_->clock();
    for (const std::uint64_t number : news.queued) {
      if (unstarted_.size() >= SSIP_MAX_NEWS) unstarted_.pop_front();
      unstarted_.push_back({number, now});
    }
    for (const SsipEvent& event : news.events) {
      last_event_ = now;
      // The daemon says the bridge's messages in order: one begun or done means every
      // earlier one was too.
      while (!unstarted_.empty() && unstarted_.front().first <= event.message) unstarted_.pop_front();
    }
  }

  // A message that has waited `voice_wait` with no event meanwhile: the daemon is asked
  // for its voices. One that lists them speaks for someone else first, and is asked
  // again only about a later message; one that cannot has lost its voice (its module
  // died), and the output ends.
  void check_voice() {
    if (unstarted_.empty()) return;
    const auto now = connector_->clock();
    const auto since = std::max(unstarted_.front().second, last_event_);
    if (now - since < bounds().voice_wait) return;
    auto voices = ask_for_voices(*connection_, bounds());
    keep_news();
    if (voices) {
      // It has a voice: what it has not begun waits behind others, or was cancelled.
      unstarted_.clear();
      return;
    }
    if (voices.error() != RequestFailure::refused) {
      (void)after_command_failure(voices.error());
      return;
    }
    connector_->voice_gone(*connection_);
    // What the daemon took may still be said if its voice comes back: none of it is
    // sent again.
    fail();
  }

  std::optional<SsipConnection> connection_;
  std::shared_ptr<Connector> connector_;
  std::deque<Line> waiting_;
  std::size_t waiting_bytes_ = 0;
  // The bridge's messages the daemon took and has not begun, by number, with when each
  // was taken; and when the daemon last told of one.
  std::deque<std::pair<std::uint64_t, MonotonicClock::time_point>> unstarted_;
  MonotonicClock::time_point last_event_{};
  bool failed_ = false;
};

}  // namespace

SpeechDispatcherProbe::SpeechDispatcherProbe(SpeechDispatcherSettings settings, Clock clock, ReaderNotices* notices)
    : connector_(std::make_shared<Connector>()) {
  connector_->settings = std::move(settings);
  connector_->clock = std::move(clock);
  connector_->notices = notices;
}

SpeechDispatcherProbe::~SpeechDispatcherProbe() = default;

std::unique_ptr<SpeechOutput> SpeechDispatcherProbe::probe() {
  auto reached = connector_->reach();
  if (!reached.connection && !reached.waiting) return nullptr;
  return std::make_unique<SpeechDispatcherOutput>(std::move(reached.connection), connector_);
}

std::optional<std::string> descriptor_shortage_line(std::optional<long> limit) {
  if (!limit || *limit >= SPEECH_DISPATCHER_DESCRIPTORS) return std::nullopt;
  return fill_line(FEW_DESCRIPTORS_LINE, {{"{limit}", std::to_string(*limit)}});
}

SystemVoiceProbe system_voice_probe(ReaderNotices* notices) {
  if (notices != nullptr) {
    if (auto line = descriptor_shortage_line(descriptor_limit())) notices->add(std::move(*line));
  }
  auto probe = std::make_shared<SpeechDispatcherProbe>(
      speech_dispatcher_settings_from_environment(), [] { return MonotonicClock::now(); }, notices);
  return [probe] { return probe->probe(); };
}

}  // namespace ta
