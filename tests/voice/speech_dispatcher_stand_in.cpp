/*
 * Plays a speech daemon for tests on a Unix socket or a loopback TCP port, answering its clients
 * from one background thread. A constructor binds and starts that thread, which polls a wake pipe,
 * the listener and the clients, cuts incoming bytes into requests and asks reply_to for each
 * answer. Callers share the recorded requests and the substituted reply with it under a mutex, and
 * steer it with single bytes on the pipe: 'g' begins winding down, 'x' ends the loop.
 */
#include "voice/speech_dispatcher_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace ta::test_support {

namespace {

struct Client {
  int fd;
  // Bytes received but not yet cut into a request; a partial line waits here for the next read.
  std::string pending;
  bool in_data = false;
  bool notified = false;  // notifications switched on
};

// Closes an accepted connection with a reset, as a dying daemon's connections end.
void reset(int fd) {
  // On TCP, lingering for zero seconds makes close drop unsent data and send a reset in place of
  // the usual orderly end.
  linger hard{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace

SpeechDispatcherStandIn::SpeechDispatcherStandIn(std::filesystem::path socket_path)
    : socket_path_(std::move(socket_path)) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.native();
  if (listener < 0 || path.size() >= sizeof address.sun_path) return;
  // The length check is strict, so the terminating zero copied here still fits.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = listener;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  listen_and_serve(listener);
}

SpeechDispatcherStandIn::SpeechDispatcherStandIn(OnLoopback) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  listener_ = listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the kernel picks a free one and getsockname reads back which.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  listen_and_serve(listener);
}

void SpeechDispatcherStandIn::listen_and_serve(int listener) {
  // The pipe must exist before the thread starts, since serve polls it from its first pass.
  if (::listen(listener, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

SpeechDispatcherStandIn::~SpeechDispatcherStandIn() {
  if (thread_.joinable()) {
    const char stop = 'x';
    (void)!::write(wake_[1], &stop, 1);
    // Joining comes before the closes because serve uses these descriptors until it returns; it
    // leaves listener_ at -1 if it has closed it already.
    thread_.join();
  }
  for (const int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  // One that has gone removed its socket already; the path may be another's by now.
  std::error_code ignored;
  if (!socket_path_.empty() && !gone_) std::filesystem::remove(socket_path_, ignored);
}

// Returns at once; the serving thread does the work. The linger time is stored before the byte is
// written, so serve finds it when it wakes.
void SpeechDispatcherStandIn::wind_down(std::chrono::milliseconds linger) {
  linger_ms_ = static_cast<int>(linger.count());
  const char go = 'g';
  (void)!::write(wake_[1], &go, 1);
}

std::vector<std::string> SpeechDispatcherStandIn::take_requests() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

// Holds one substitution at a time. An empty prefix turns it off, and an empty reply makes serve
// send nothing.
void SpeechDispatcherStandIn::answer_instead(std::string prefix, std::string reply) {
  std::lock_guard lock(mutex_);
  replaced_ = std::move(prefix);
  replacement_ = std::move(reply);
}

std::string SpeechDispatcherStandIn::reply_to(const std::string& request, bool& data_follows, bool& notified) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  data_follows = false;
  // The request is recorded even when no reply is left to give. A negative count is never lowered,
  // so it means no limit.
  if (replies_left_ == 0) return {};
  if (replies_left_ > 0) --replies_left_;
  // A substituted reply skips the request's usual effects: replacing SPEAK leaves data_follows
  // false, so the text after it is read as commands.
  if (!replaced_.empty() && request.starts_with(replaced_)) return replacement_;
  // Only message data can end this way, because serve strips the line ending from commands. The
  // first message gets "225-1" and then the 225 OK line.
  if (request.ends_with(".\r\n")) {
    const std::string id = std::to_string(++message_id_);
    std::string reply = "225-" + id + "\r\n225 OK MESSAGE QUEUED\r\n";
    if (notified && !voiceless_) {
      for (const std::string event : {"701 BEGIN", "702 END"}) {
        const std::string code = event.substr(0, 3);
        reply += code + "-" + id + "\r\n" + code + "-1\r\n" + event + "\r\n";
      }
    }
    return reply;
  }
  if (request == "SET SELF NOTIFICATION all on") {
    notified = true;
    return "220 OK NOTIFICATION SET\r\n";
  }
  if (request == "LIST SYNTHESIS_VOICES") {
    if (voiceless_) return "321 ERR MODULE CANT REPORT VOICES\r\n";
    return "249-es\tes\tnone\r\n249-en\ten\tnone\r\n249 OK VOICE LIST SENT\r\n";
  }
  if (request.starts_with("SET SELF CLIENT_NAME ")) return "208 OK CLIENT NAME SET\r\n";
  if (request == "SET SELF SSML_MODE off") return "219 OK SSML MODE SET\r\n";
  if (request == "SET SELF PRIORITY message") return "202 OK PRIORITY SET\r\n";
  if (request == "CANCEL self") return "213 OK CANCELED\r\n";
  if (request == "SPEAK") {
    data_follows = true;
    return "230 OK RECEIVING DATA\r\n";
  }
  return "500 ERR INVALID COMMAND\r\n";
}

void SpeechDispatcherStandIn::serve() {
  std::vector<Client> clients;
  std::optional<std::chrono::steady_clock::time_point> winding_until;
  for (;;) {
    // Slot 0 is the pipe, slot 1 the listener, and slot i belongs to clients[i - 2]. Once the
    // listener is -1, poll ignores its slot.
    std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& client : clients) watched.push_back({client.fd, POLLIN, 0});
    int timeout = -1;
    if (winding_until) {
      // Rounded up so that 0.4 ms left waits 1 ms instead of spinning on 0. A deadline already
      // past is held at 0, since a negative timeout would wait forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*winding_until - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0) continue;
    if (watched[0].revents != 0) {
      char command = 'x';
      (void)!::read(wake_[0], &command, 1);
      // The command starts as 'x', so a failed read ends the loop too.
      if (command == 'x') break;
      // Stopped: the clients go at once, the socket a while later.
      for (const auto& client : clients) reset(client.fd);
      clients.clear();
      winding_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms_.load());
      continue;
    }
    if (winding_until && std::chrono::steady_clock::now() >= *winding_until) {
      ::close(listener_);
      listener_ = -1;
      std::error_code ignored;
      if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);
      winding_until.reset();
      gone_ = true;
      // Polls afresh, because watched still describes the listener just closed.
      continue;
    }
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // During winding down a connection is still accepted and counted, then dropped before any
      // request is read.
      if (fd >= 0 && winding_until) {
        ++connections_;
        reset(fd);
      } else if (fd >= 0) {
        clients.push_back({fd, {}, false, false});
        ++connections_;
      }
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Client& client = clients[i - 2];
      char buffer[4096];
      const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(client.fd);
        // Only marked here and erased after the loop, since erasing now would shift the clients
        // out of step with watched.
        client.fd = -1;
        continue;
      }
      client.pending.append(buffer, static_cast<std::size_t>(got));
      // One read may bring several requests, so this runs until only an incomplete one is left.
      for (;;) {
        // A command is one line; a message's data runs to its closing "." line.
        std::size_t end;
        if (client.in_data) {
          end = client.pending.starts_with(".\r\n") ? 0 : client.pending.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          // The terminator stays in the request: "Hi\r\n.\r\n" is found at 2 and ends at 7, while
          // an empty message is just its 3 closing bytes.
          end += end == 0 ? 3 : 5;
        } else {
          end = client.pending.find("\r\n");
          if (end == std::string::npos) break;
        }
        std::string request = client.pending.substr(0, end);
        // Uses in_data as it was for this request, so it must run before the flag is updated
        // below.
        client.pending.erase(0, client.in_data ? end : end + 2);
        bool data_follows = false;
        const std::string reply = reply_to(request, data_follows, client.notified);
        client.in_data = data_follows;
        if (reply.empty()) continue;
        const int command_delay_ms = request == "LIST SYNTHESIS_VOICES" ? voices_delay_ms_.load() : delay_ms_.load();
        // Messages are charged per started KiB: 1500 bytes count as 2. The sleep is on the only
        // serving thread, so other clients wait as well.
        const auto delay = request.ends_with(".\r\n")
                               ? std::chrono::microseconds(message_us_per_kib_.load()) *
                                     static_cast<long>((request.size() + 1023) / 1024)
                               : std::chrono::microseconds(std::chrono::milliseconds(command_delay_ms));
        if (delay > delay.zero()) std::this_thread::sleep_for(delay);
        (void)!::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
  }
  for (const auto& client : clients) ::close(client.fd);
}

}  // namespace ta::test_support
