// Speech through Speech Dispatcher, the voice that every Linux screen reader speaks
// through, by its own text protocol (SSIP) on the daemon's socket. Every request is
// answered within a bound or the output counts as gone, so a daemon that hangs, stops
// or deadlocks costs the bridge at most that bound, never the loop.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "speech/speech_output.h"

namespace ta {

// Where the daemon listens.
struct SpeechdAddress {
  enum class Kind { local_socket, ipv4 };
  Kind kind = Kind::local_socket;
  std::string socket_path;             // local_socket
  std::array<std::uint8_t, 4> ipv4{};  // ipv4, most significant byte first
  std::uint16_t port = 0;              // ipv4
  friend bool operator==(const SpeechdAddress&, const SpeechdAddress&) = default;

  // The daemon is started only for an address of this machine: a local socket or a
  // loopback address.
  [[nodiscard]] bool on_this_machine() const { return kind == Kind::local_socket || ipv4[0] == 127; }
};

// The daemon's port when an address names the TCP method without one.
inline constexpr std::uint16_t SPEECHD_DEFAULT_PORT = 6560;

// The address that SPEECHD_ADDRESS gives: "unix_socket:<path>", "inet_socket:<host>:<port>",
// or either method alone for its default (`default_socket`, or 127.0.0.1 on port 6560).
// The host is a dotted IPv4 address or "localhost": a name is never looked up, since
// that can take unbounded time. Unset (nullopt) means `default_socket`. Nothing when
// the value cannot be used.
[[nodiscard]] std::optional<SpeechdAddress> parse_speechd_address(std::optional<std::string_view> value,
                                                                  const std::optional<std::string>& default_socket);

// The daemon's default socket, `speech-dispatcher/speechd.sock` in the user's runtime
// folder (XDG_RUNTIME_DIR), or, without one, in the user's cache folder
// (XDG_CACHE_HOME, else ~/.cache). Nothing without any of these.
[[nodiscard]] std::optional<std::string> default_speechd_socket(std::optional<std::string_view> runtime_dir,
                                                                std::optional<std::string_view> cache_home,
                                                                std::optional<std::string_view> home);

// The data of an SSIP message holding `text`: the text up to a NUL inside it, as lines
// ended by CR LF (a CR, an LF or a CR LF in the text each ends a line), a line that
// begins with "." escaped by a second one, and the closing "." line.
[[nodiscard]] std::string ssip_message_data(std::string_view text);

struct SpeechdBounds {
  // Connecting, and each request but a message's text, alone. Only a daemon that lets
  // one of these pass unanswered counts as hung.
  std::chrono::milliseconds reply{500};
  // A message's text is given `reply` and this much more for each KiB (or part of one)
  // of its data: the daemon takes time in proportion to a message's size to accept it.
  std::chrono::microseconds reply_per_kib{4000};
  // How long a probe waits for the spawn command to end before leaving it running.
  std::chrono::milliseconds spawn_wait{1000};
  // Lines spoken while the daemon starts wait for it this long after its spawn
  // command began.
  std::chrono::milliseconds start_wait{5000};
  // A spawn command still running this long after it started is killed.
  std::chrono::milliseconds spawn_limit{10000};
  // After a short request timed out, a message was refused or a spawn failed, nothing
  // of the kind is tried for this long.
  std::chrono::milliseconds retry_after{30000};
};

// Lines that wait for a daemon that is starting: at most this many, holding at most
// this many bytes of message data; a line beyond either is dropped.
inline constexpr std::size_t SPEECHD_WAITING_LINES = 256;
inline constexpr std::size_t SPEECHD_WAITING_BYTES = 2 * 1024 * 1024;

struct SpeechdSettings {
  std::optional<SpeechdAddress> address;  // nothing: the output is never had
  std::string spawn_command = "speech-dispatcher";
  std::string client_name = "user:ta-bridge:main";  // user, client, connection
  SpeechdBounds bounds;
};

// The settings from the environment: SPEECHD_ADDRESS, SPEECHD_CMD, the folders of the
// default socket and the user's name.
[[nodiscard]] SpeechdSettings speechd_settings_from_environment();

// Yields a Speech Dispatcher output when the daemon answers, or while the daemon's
// spawn command, started when nothing listens, is still bringing it up: lines then wait
// and are said once it answers. An output whose connection is found dead opens another
// at once, starting the daemon again if needed, and says there the line that found it
// dead. The probe and its outputs remember what must not be repeated at every check: a
// daemon that did not answer in time or refused a message, a spawn command that failed
// or still runs. Prints nothing.
class SpeechDispatcherProbe {
 public:
  using Clock = std::function<MonotonicClock::time_point()>;
  explicit SpeechDispatcherProbe(
      SpeechdSettings settings, Clock clock = [] { return MonotonicClock::now(); });
  SpeechDispatcherProbe(const SpeechDispatcherProbe&) = delete;
  SpeechDispatcherProbe& operator=(const SpeechDispatcherProbe&) = delete;
  ~SpeechDispatcherProbe();

  [[nodiscard]] std::unique_ptr<SpeechOutput> probe();

  // What the probe shares with the outputs it made.
  struct Connector;

 private:
  std::shared_ptr<Connector> connector_;
};

}  // namespace ta
