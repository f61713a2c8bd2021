#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/stream_socket.h"

namespace ta {

namespace {

// The milliseconds poll() may wait, rounded up so that a wait never ends just before
// the deadline and spins; 0 once it has passed.
int milliseconds_until(MonotonicClock::time_point deadline) {
  const auto left = deadline - MonotonicClock::now();
  if (left <= MonotonicClock::duration::zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(milliseconds);
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
// Errors and hang-ups count as ready: the call that follows reports them.
std::expected<void, SocketFailure> wait_for(int fd, short events, MonotonicClock::time_point deadline) {
  for (;;) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int timeout = milliseconds_until(deadline);
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return {};
    if (ready == 0) {
      if (timeout == 0) return std::unexpected(SocketFailure::timed_out);
      continue;  // woken a little early: wait out the rest
    }
    if (errno != EINTR) return std::unexpected(SocketFailure::failed);
  }
}

SocketFailure connect_failure(int error) {
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return SocketFailure::no_listener;
    // A local listener whose queue is full: a daemon that has stopped accepting.
    case EAGAIN:
    case ETIMEDOUT:
      return SocketFailure::timed_out;
    default:
      return SocketFailure::failed;
  }
}

UniqueFd new_socket(int domain) { return UniqueFd(::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

// Connects the non-blocking `fd`.
std::expected<void, SocketFailure> connect_by_deadline(int fd, const sockaddr* address, socklen_t length,
                                                       MonotonicClock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return {};
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(connect_failure(errno));
  if (auto ready = wait_for(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) return std::unexpected(connect_failure(error));
  return {};
}

}  // namespace

std::expected<StreamSocket, SocketFailure> StreamSocket::connect_local(const std::string& path,
                                                                       MonotonicClock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
    return std::unexpected(SocketFailure::failed);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd fd = new_socket(AF_UNIX);
  if (!fd.valid()) return std::unexpected(SocketFailure::failed);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (auto connected = connect_by_deadline(fd.get(), reinterpret_cast<const sockaddr*>(&address), length, deadline);
      !connected) {
    return std::unexpected(connected.error());
  }
  return StreamSocket(std::move(fd));
}

std::expected<StreamSocket, SocketFailure> StreamSocket::connect_ipv4(std::array<std::uint8_t, 4> address,
                                                                      std::uint16_t port,
                                                                      MonotonicClock::time_point deadline) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  std::memcpy(&peer.sin_addr, address.data(), address.size());
  UniqueFd fd = new_socket(AF_INET);
  if (!fd.valid()) return std::unexpected(SocketFailure::failed);
  if (auto connected = connect_by_deadline(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer, deadline);
      !connected) {
    return std::unexpected(connected.error());
  }
  return StreamSocket(std::move(fd));
}

std::expected<void, SocketFailure> StreamSocket::send_all(std::string_view bytes, MonotonicClock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that has gone shows as EPIPE, never as a signal.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = wait_for(fd_.get(), POLLOUT, deadline); !ready) return ready;
      continue;
    }
    return std::unexpected(errno == EPIPE ? SocketFailure::closed : SocketFailure::failed);
  }
  return {};
}

std::expected<std::size_t, SocketFailure> StreamSocket::receive_some(std::span<char> buffer,
                                                                     MonotonicClock::time_point deadline) {
  if (buffer.empty()) return std::unexpected(SocketFailure::failed);
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return std::unexpected(SocketFailure::closed);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = wait_for(fd_.get(), POLLIN, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    return std::unexpected(errno == ECONNRESET ? SocketFailure::closed : SocketFailure::failed);
  }
}

std::optional<int> StreamSocket::peer_process() const {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.pid <= 0) {
    return std::nullopt;
  }
  return static_cast<int>(peer.pid);
}

}  // namespace ta
