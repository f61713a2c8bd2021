#include "voice/speech_dispatcher_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace ta::test_support {

namespace {

struct Client {
  int fd;
  std::string pending;
  bool in_data = false;
};

}  // namespace

SpeechDispatcherStandIn::SpeechDispatcherStandIn(std::filesystem::path socket_path)
    : socket_path_(std::move(socket_path)) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.native();
  if (listener < 0 || path.size() >= sizeof address.sun_path) return;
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
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  listen_and_serve(listener);
}

void SpeechDispatcherStandIn::listen_and_serve(int listener) {
  if (::listen(listener, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

SpeechDispatcherStandIn::~SpeechDispatcherStandIn() {
  if (thread_.joinable()) {
    const char stop = 'x';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (const int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ignored;
  if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);
}

std::vector<std::string> SpeechDispatcherStandIn::take_requests() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

void SpeechDispatcherStandIn::answer_instead(std::string prefix, std::string reply) {
  std::lock_guard lock(mutex_);
  replaced_ = std::move(prefix);
  replacement_ = std::move(reply);
}

std::string SpeechDispatcherStandIn::reply_to(const std::string& request, bool& data_follows) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  data_follows = false;
  if (replies_left_ == 0) return {};
  if (replies_left_ > 0) --replies_left_;
  if (!replaced_.empty() && request.starts_with(replaced_)) return replacement_;
  if (request.ends_with(".\r\n")) return "225-" + std::to_string(++message_id_) + "\r\n225 OK MESSAGE QUEUED\r\n";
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
  for (;;) {
    std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& client : clients) watched.push_back({client.fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents != 0) break;
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        clients.push_back({fd, {}, false});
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
        client.fd = -1;
        continue;
      }
      client.pending.append(buffer, static_cast<std::size_t>(got));
      for (;;) {
        // A command is one line; a message's data runs to its closing "." line.
        std::size_t end;
        if (client.in_data) {
          end = client.pending.starts_with(".\r\n") ? 0 : client.pending.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          end += end == 0 ? 3 : 5;
        } else {
          end = client.pending.find("\r\n");
          if (end == std::string::npos) break;
        }
        std::string request = client.pending.substr(0, end);
        client.pending.erase(0, client.in_data ? end : end + 2);
        bool data_follows = false;
        const std::string reply = reply_to(request, data_follows);
        client.in_data = data_follows;
        if (reply.empty()) continue;
        const auto delay = request.ends_with(".\r\n")
                               ? std::chrono::microseconds(message_us_per_kib_.load()) *
                                     static_cast<long>((request.size() + 1023) / 1024)
                               : std::chrono::microseconds(std::chrono::milliseconds(delay_ms_.load()));
        if (delay > delay.zero()) std::this_thread::sleep_for(delay);
        (void)!::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
  }
  for (const auto& client : clients) ::close(client.fd);
}

}  // namespace ta::test_support
