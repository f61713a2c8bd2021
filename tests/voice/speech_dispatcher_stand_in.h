// A stand-in for the Speech Dispatcher daemon on a local socket of its own, served by a
// thread, following the daemon's documented protocol (SSIP: CR LF lines, a three-digit
// code per reply line, "-" on every line but the last, 230 to SPEAK, "225-<id>" and
// "225 OK MESSAGE QUEUED" to a message's end; with notifications on, the events "701"
// begin and "702" end of each message it takes, each as "7xx-<id>", "7xx-<client>",
// "7xx BEGIN"; "249" lines and "249 OK VOICE LIST SENT" to LIST SYNTHESIS_VOICES, or
// "321 ERR MODULE CANT REPORT VOICES" without a voice): it answers as the daemon does,
// records what it was sent, and can be told to stop answering, refuse a command, lose
// its voice or go away, at once or as a daemon that is stopped winds down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ta::test_support {

class SpeechDispatcherStandIn {
 public:
  // Listens at `socket_path`, which must not exist yet.
  explicit SpeechDispatcherStandIn(std::filesystem::path socket_path);
  struct OnLoopback {};
  // Listens on a free TCP port of 127.0.0.1.
  explicit SpeechDispatcherStandIn(OnLoopback);
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Whether it could listen.
  [[nodiscard]] bool listening() const { return thread_.joinable(); }
  SpeechDispatcherStandIn(const SpeechDispatcherStandIn&) = delete;
  SpeechDispatcherStandIn& operator=(const SpeechDispatcherStandIn&) = delete;
  // Closes every connection and removes the socket.
  ~SpeechDispatcherStandIn();

  // Goes away as a daemon that is stopped does: closes its clients at once, then for
  // `linger` still accepts connections and closes each at once (a reset), then closes
  // its socket and removes it. Returns at once; going_away() is true until it has gone.
  void wind_down(std::chrono::milliseconds linger);
  [[nodiscard]] bool going_away() const { return !gone_.load() && linger_ms_.load() >= 0; }
  [[nodiscard]] bool gone() const { return gone_.load(); }

  // Takes messages and answers them, and says none: no event, and no voice listed, as
  // a daemon whose speech module has died.
  void lose_voice() { voiceless_ = true; }

  // The requests so far, each command without its CR LF and each message's data as
  // sent (its lines, CR LF and the closing "." line), and forgets them.
  std::vector<std::string> take_requests();
  // How many connections it has accepted.
  int connections() const { return connections_.load(); }

  // Answers only this many more requests, then reads on without a word (-1: all).
  void answer_only(int replies) { replies_left_ = replies; }
  // Answers a command that begins with `prefix` with an error.
  void refuse(std::string prefix) { answer_instead(std::move(prefix), "500 ERR REFUSED\r\n"); }
  // Answers a command that begins with `prefix` with `reply` (lines ended by CR LF),
  // and takes no message's text after it.
  void answer_instead(std::string prefix, std::string reply);
  // Answers each command this long after it came, and each message's text after
  // `per_kib` for each KiB or part of one, as a slow or loaded daemon does; it reads
  // nothing meanwhile.
  void answer_after(std::chrono::milliseconds delay, std::chrono::microseconds per_kib) {
    delay_ms_ = static_cast<int>(delay.count());
    message_us_per_kib_ = static_cast<int>(per_kib.count());
  }
  // Lists its voices this long after being asked, as a daemon with hundreds of them
  // does when it has just started or is busy.
  void list_voices_after(std::chrono::milliseconds delay) { voices_delay_ms_ = static_cast<int>(delay.count()); }

 private:
  void serve();
  // What to send back for one complete request; empty for none.
  std::string reply_to(const std::string& request, bool& data_follows, bool& notified);

  void listen_and_serve(int listener);

  std::filesystem::path socket_path_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::atomic<int> replies_left_{-1};
  std::atomic<int> delay_ms_{0};
  std::atomic<int> message_us_per_kib_{0};
  std::atomic<int> voices_delay_ms_{0};
  std::atomic<int> linger_ms_{-1};
  std::atomic<bool> gone_{false};
  std::atomic<bool> voiceless_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string replaced_;
  std::string replacement_;
  int message_id_ = 0;
  std::thread thread_;
};

}  // namespace ta::test_support
