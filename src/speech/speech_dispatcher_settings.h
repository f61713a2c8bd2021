// Where the Speech Dispatcher daemon listens, how it is started and how long each of
// its answers is waited for: from the environment as the daemon's own client library
// reads it, or from a test. POSIX only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ta {

// Where the daemon listens.
struct SpeechDispatcherAddress {
  enum class Kind { local_socket, ipv4 };
  Kind kind = Kind::local_socket;
  std::string socket_path;             // local_socket
  std::array<std::uint8_t, 4> ipv4{};  // ipv4, most significant byte first
  std::uint16_t port = 0;              // ipv4
  friend bool operator==(const SpeechDispatcherAddress&, const SpeechDispatcherAddress&) = default;

  // The daemon is started only for an address of this machine: a local socket or a
  // loopback address.
  [[nodiscard]] bool on_this_machine() const { return kind == Kind::local_socket || ipv4[0] == 127; }
};

// The daemon's port when an address names the TCP method without one.
inline constexpr std::uint16_t SPEECH_DISPATCHER_DEFAULT_PORT = 6560;

// The address that SPEECHD_ADDRESS gives: "unix_socket:<path>", "inet_socket:<host>:<port>",
// or either method alone for its default (`default_socket`, or 127.0.0.1 on port 6560).
// The host is a dotted IPv4 address or "localhost": a name is never looked up, since
// that can take unbounded time. Unset (nullopt) means `default_socket`. Nothing when
// the value cannot be used.
[[nodiscard]] std::optional<SpeechDispatcherAddress> parse_speech_dispatcher_address(
    std::optional<std::string_view> value, const std::optional<std::string>& default_socket);

// The daemon's default socket, `speech-dispatcher/speechd.sock` in the user's runtime
// folder (XDG_RUNTIME_DIR), or, without one, in the user's cache folder
// (XDG_CACHE_HOME, else ~/.cache). Nothing without any of these.
[[nodiscard]] std::optional<std::string> default_speech_dispatcher_socket(std::optional<std::string_view> runtime_dir,
                                                                          std::optional<std::string_view> cache_home,
                                                                          std::optional<std::string_view> home);

struct SpeechDispatcherBounds {
  // Connecting, and each request but a message's text, alone. Only a daemon that lets
  // two of these in a row pass unanswered counts as hung.
  std::chrono::milliseconds reply{500};
  // A message's text is given `reply` and this much more for each KiB (or part of one)
  // of its data (the text as sent: each lone CR or LF becomes CR LF, a line that begins
  // with "." gets a second one): the daemon takes time in proportion to a message's
  // size to accept it. A reply that comes later is waited for at the next request, up
  // to the same bound once more.
  std::chrono::microseconds reply_per_kib{4000};
  // How long a probe waits for the spawn command to end before leaving it running.
  std::chrono::milliseconds spawn_wait{1000};
  // Lines spoken while the daemon starts wait for it this long after its spawn
  // command began, and as long after a connection was found dead, while the daemon
  // is going or coming back.
  std::chrono::milliseconds start_wait{5000};
  // A spawn command still running this long after it started is killed.
  std::chrono::milliseconds spawn_limit{10000};
  // After a daemon hung (two short requests in a row unanswered), a message was
  // refused or a spawn failed, nothing of the kind is tried for this long.
  std::chrono::milliseconds retry_after{30000};
  // A message of the bridge's that has waited this long for the daemon to begin it,
  // with no word from the daemon meanwhile, makes the output ask whether the daemon
  // still has a voice.
  std::chrono::milliseconds voice_wait{1500};
};

struct SpeechDispatcherSettings {
  std::optional<SpeechDispatcherAddress> address;  // nothing: the output is never had
  std::string spawn_command = "speech-dispatcher";
  std::string client_name = "user:ta-bridge:main";  // user, client, connection
  SpeechDispatcherBounds bounds;
};

// The settings from the environment: SPEECHD_ADDRESS, SPEECHD_CMD, the folders of the
// default socket and the user's name.
[[nodiscard]] SpeechDispatcherSettings speech_dispatcher_settings_from_environment();

}  // namespace ta
