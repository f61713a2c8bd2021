// Speech Dispatcher over its text protocol. A request is a command line ended by
// CR LF; the reply is one or more lines of a three-digit code, "-" on every line but
// the last and " " on the last, and a code beginning with 2 means success. Nothing
// else arrives unasked, since no notification is ever switched on.
//
// The daemon may accept a connection and never answer (deadlocked on its audio,
// stopped by a signal), and its spawn command may take as long as it likes, so every
// wait here ends by a deadline, and what timed out is left alone for a while instead
// of costing every output check the same wait again.
#include "speech/speech_dispatcher_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/stream_socket.h"
#include "speech/system_voice.h"

namespace ta {

namespace {

// A reply longer than this is no reply of the daemon's.
constexpr std::size_t MAX_REPLY_BYTES = 4096;

enum class RequestFailure { timed_out, refused, lost };

RequestFailure as_request_failure(SocketFailure failure) {
  return failure == SocketFailure::timed_out ? RequestFailure::timed_out : RequestFailure::lost;
}

class SsipConnection {
 public:
  explicit SsipConnection(StreamSocket socket) : socket_(std::move(socket)) {}

  // Sends `bytes` and reads the reply to them, both by `deadline`.
  std::expected<void, RequestFailure> request(std::string_view bytes, MonotonicClock::time_point deadline) {
    if (auto sent = socket_.send_all(bytes, deadline); !sent) return std::unexpected(as_request_failure(sent.error()));
    for (;;) {
      if (auto code = take_reply()) {
        if (*code < 0) return std::unexpected(RequestFailure::lost);
        return *code / 100 == 2 ? std::expected<void, RequestFailure>{} : std::unexpected(RequestFailure::refused);
      }
      if (received_.size() > MAX_REPLY_BYTES) return std::unexpected(RequestFailure::lost);
      char buffer[512];
      auto got = socket_.receive_some(buffer, deadline);
      if (!got) return std::unexpected(as_request_failure(got.error()));
      received_.append(buffer, *got);
    }
  }

 private:
  // The code of a whole reply at the front of what has arrived, which it then drops;
  // nothing while the last line is still to come; -1 for what is no reply.
  std::optional<int> take_reply() {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = received_.find('\n', start);
      if (end == std::string::npos) return std::nullopt;
      std::string_view line(received_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      int code = 0;
      const auto [rest, error] = std::from_chars(line.data(), line.data() + std::min<std::size_t>(3, line.size()), code);
      if (line.size() < 4 || error != std::errc{} || rest != line.data() + 3 || (line[3] != ' ' && line[3] != '-')) {
        return -1;
      }
      start = end + 1;
      if (line[3] == ' ') {
        received_.erase(0, start);
        return code;
      }
    }
  }

  StreamSocket socket_;
  std::string received_;
};

struct Timing {
  std::function<MonotonicClock::time_point()> clock;
  SpeechdBounds bounds;
  // No connection is tried before this (a daemon that did not answer in time).
  MonotonicClock::time_point quiet_until = MonotonicClock::time_point::min();

  void note_timeout() { quiet_until = clock() + bounds.retry_after; }
};

class SpeechDispatcherOutput final : public SpeechOutput {
 public:
  SpeechDispatcherOutput(SsipConnection connection, std::shared_ptr<Timing> timing)
      : connection_(std::move(connection)), timing_(std::move(timing)) {}

  [[nodiscard]] std::string_view name() const override { return "Speech Dispatcher"; }

  void speak(std::string_view text, bool interrupt) override {
    if (interrupt) cancel();
    const std::string data = ssip_message_data(text);
    // A text that ends at once (a NUL first) says nothing.
    if (data == ".\r\n") return;
    // The priority set at the start queues the text behind what is being said and
    // drops nothing that waits. The command and its data share one deadline.
    const auto deadline = request_deadline();
    if (request("SPEAK\r\n", deadline)) request(data, deadline);
  }

  void cancel() override { request("CANCEL self\r\n", request_deadline()); }

  // Between lines nothing else would notice a daemon that has gone or hangs, so the
  // check asks for the text mode once more: a cheap request that changes nothing.
  [[nodiscard]] bool is_active() override {
    request("SET SELF SSML_MODE off\r\n", request_deadline());
    return !failed_;
  }

 private:
  [[nodiscard]] MonotonicClock::time_point request_deadline() const {
    return MonotonicClock::now() + timing_->bounds.reply;
  }

  // Once one request has failed, the output makes no other: a daemon that did not
  // answer one would not answer the next one either, and each would cost the bound.
  bool request(std::string_view bytes, MonotonicClock::time_point deadline) {
    if (failed_) return false;
    auto done = connection_.request(bytes, deadline);
    if (done) return true;
    failed_ = true;
    if (done.error() == RequestFailure::timed_out) timing_->note_timeout();
    return false;
  }

  SsipConnection connection_;
  std::shared_ptr<Timing> timing_;
  bool failed_ = false;
};

enum class OpenFailure { no_listener, timed_out, failed };

std::vector<std::string> spawn_arguments(const SpeechdAddress& address) {
  if (address.kind == SpeechdAddress::Kind::local_socket) {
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

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view host) {
  if (host == "localhost") return std::array<std::uint8_t, 4>{127, 0, 0, 1};
  std::array<std::uint8_t, 4> address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::size_t dot = i + 1 < address.size() ? host.find('.') : host.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    unsigned value = 256;
    const auto [rest, error] = std::from_chars(host.data(), host.data() + dot, value);
    if (error != std::errc{} || rest != host.data() + dot || value > 255) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(value);
    host.remove_prefix(i + 1 < address.size() ? dot + 1 : dot);
  }
  return address;
}

}  // namespace

std::optional<SpeechdAddress> parse_speechd_address(std::optional<std::string_view> value,
                                                    const std::optional<std::string>& default_socket) {
  auto local = [](std::string path) -> std::optional<SpeechdAddress> {
    if (path.empty()) return std::nullopt;
    return SpeechdAddress{.kind = SpeechdAddress::Kind::local_socket, .socket_path = std::move(path)};
  };
  if (!value || *value == "unix_socket") {
    if (!default_socket) return std::nullopt;
    return local(*default_socket);
  }
  if (value->starts_with("unix_socket:")) return local(std::string(value->substr(12)));
  SpeechdAddress address{
      .kind = SpeechdAddress::Kind::ipv4, .socket_path = {}, .ipv4 = {127, 0, 0, 1}, .port = SPEECHD_DEFAULT_PORT};
  if (*value == "inet_socket") return address;
  if (!value->starts_with("inet_socket:")) return std::nullopt;
  std::string_view rest = value->substr(12);
  const std::size_t colon = rest.find(':');
  const auto ipv4 = parse_ipv4(rest.substr(0, colon));
  if (!ipv4) return std::nullopt;
  address.ipv4 = *ipv4;
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535) {
      return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(number);
  }
  return address;
}

std::optional<std::string> default_speechd_socket(std::optional<std::string_view> runtime_dir,
                                                  std::optional<std::string_view> cache_home,
                                                  std::optional<std::string_view> home) {
  std::string folder;
  if (runtime_dir && !runtime_dir->empty()) {
    folder = *runtime_dir;
  } else if (cache_home && !cache_home->empty()) {
    folder = *cache_home;
  } else if (home && !home->empty()) {
    folder = std::string(*home) + "/.cache";
  } else {
    return std::nullopt;
  }
  return folder + "/speech-dispatcher/speechd.sock";
}

std::string ssip_message_data(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string data;
  data.reserve(text.size() + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      data += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') data.push_back('.');
    data.push_back(c);
    line_start = false;
  }
  if (!line_start) data += "\r\n";
  data += ".\r\n";
  return data;
}

SpeechdSettings speechd_settings_from_environment() {
  SpeechdSettings settings;
  const auto address = environment("SPEECHD_ADDRESS");
  settings.address = parse_speechd_address(
      address ? std::optional<std::string_view>(*address) : std::nullopt,
      default_speechd_socket(environment("XDG_RUNTIME_DIR"), environment("XDG_CACHE_HOME"), environment("HOME")));
  if (auto command = environment("SPEECHD_CMD")) settings.spawn_command = std::move(*command);
  auto user = environment("USER");
  if (!user) user = environment("LOGNAME");
  settings.client_name = user.value_or("user") + ":ta-bridge:main";
  return settings;
}

struct SpeechDispatcherProbe::State {
  SpeechdSettings settings;
  std::shared_ptr<Timing> timing;
  // The spawn command while it runs, and when it started.
  std::optional<ChildProcess> spawn;
  MonotonicClock::time_point spawn_started{};
  // No spawn command is started before this (one failed).
  MonotonicClock::time_point no_spawn_until = MonotonicClock::time_point::min();

  // Connects and asks for the client name, text mode and the priority of every text,
  // all within one bound.
  std::expected<std::unique_ptr<SpeechOutput>, OpenFailure> open() {
    const SpeechdAddress& address = *settings.address;
    const auto deadline = MonotonicClock::now() + settings.bounds.reply;
    auto socket = address.kind == SpeechdAddress::Kind::local_socket
                      ? StreamSocket::connect_local(address.socket_path, deadline)
                      : StreamSocket::connect_ipv4(address.ipv4, address.port, deadline);
    if (!socket) {
      switch (socket.error()) {
        case SocketFailure::no_listener:
          return std::unexpected(OpenFailure::no_listener);
        case SocketFailure::timed_out:
          timing->note_timeout();
          return std::unexpected(OpenFailure::timed_out);
        default:
          return std::unexpected(OpenFailure::failed);
      }
    }
    SsipConnection connection(std::move(*socket));
    for (const std::string& command :
         {quoted_client_name(settings.client_name), std::string("SET SELF SSML_MODE off\r\n"),
          std::string("SET SELF PRIORITY message\r\n")}) {
      if (auto done = connection.request(command, deadline); !done) {
        if (done.error() != RequestFailure::timed_out) return std::unexpected(OpenFailure::failed);
        timing->note_timeout();
        return std::unexpected(OpenFailure::timed_out);
      }
    }
    return std::make_unique<SpeechDispatcherOutput>(std::move(connection), timing);
  }

  // Looks at a spawn command left running by an earlier probe: whether it has ended,
  // or has run too long and is killed. True when it ended (or was killed) just now.
  bool settle_spawn(MonotonicClock::time_point now) {
    if (!spawn) return false;
    if (spawn->state() == ProcessState::running) {
      if (now - spawn_started < settings.bounds.spawn_limit) return false;
      spawn->kill();
    }
    spawn.reset();
    return true;
  }

  std::unique_ptr<SpeechOutput> probe() {
    if (!settings.address) return nullptr;
    const auto now = timing->clock();
    const bool spawn_just_ended = settle_spawn(now);
    if (now < timing->quiet_until) return nullptr;

    auto output = open();
    if (output) return std::move(*output);
    if (output.error() != OpenFailure::no_listener || spawn || !settings.address->on_this_machine()) return nullptr;
    // A spawn command that ended and left nothing listening has failed, whatever it said.
    if (spawn_just_ended) {
      no_spawn_until = now + settings.bounds.retry_after;
      return nullptr;
    }
    if (now < no_spawn_until) return nullptr;

    if (!start_spawn(now)) return nullptr;
    if (spawn->wait_for_end(settings.bounds.spawn_wait) == ProcessState::running) return nullptr;
    const bool succeeded = spawn->state() == ProcessState::succeeded;
    spawn.reset();
    if (succeeded) {
      output = open();
      if (output) return std::move(*output);
      if (output.error() == OpenFailure::timed_out) return nullptr;
    }
    no_spawn_until = now + settings.bounds.retry_after;
    return nullptr;
  }

  bool start_spawn(MonotonicClock::time_point now) {
    const auto program = find_program(settings.spawn_command);
    auto started = program ? ChildProcess::start(*program, spawn_arguments(*settings.address))
                           : std::expected<ChildProcess, SystemError>(std::unexpected(SystemError{ENOENT}));
    if (!started) {
      no_spawn_until = now + settings.bounds.retry_after;
      return false;
    }
    spawn.emplace(std::move(*started));
    spawn_started = now;
    return true;
  }
};

SpeechDispatcherProbe::SpeechDispatcherProbe(SpeechdSettings settings, Clock clock)
    : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->timing = std::make_shared<Timing>(Timing{.clock = std::move(clock), .bounds = state_->settings.bounds});
}

SpeechDispatcherProbe::~SpeechDispatcherProbe() = default;

std::unique_ptr<SpeechOutput> SpeechDispatcherProbe::probe() { return state_->probe(); }

SystemVoiceProbe system_voice_probe() {
  auto probe = std::make_shared<SpeechDispatcherProbe>(speechd_settings_from_environment());
  return [probe] { return probe->probe(); };
}

}  // namespace ta
