// A connected stream socket on which every wait ends by a deadline: connecting,
// sending and receiving never hold the caller past the time point it gives. POSIX
// only; the socket is non-blocking and close-on-exec, so no child ever inherits it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/unique_fd.h"

namespace ta {

enum class SocketFailure {
  no_listener,  // nothing at the address: no such socket file, or the connection was refused
  timed_out,    // the deadline passed first
  closed,       // the other end closed the connection
  failed,       // anything else (an address too long, no descriptors left, a reset)
};

class StreamSocket {
 public:
  // A local (Unix domain) socket at `path`.
  [[nodiscard]] static std::expected<StreamSocket, SocketFailure> connect_local(const std::string& path,
                                                                                MonotonicClock::time_point deadline);
  // A TCP connection to an IPv4 address (in network order, most significant byte first).
  [[nodiscard]] static std::expected<StreamSocket, SocketFailure> connect_ipv4(std::array<std::uint8_t, 4> address,
                                                                               std::uint16_t port,
                                                                               MonotonicClock::time_point deadline);

  // Sends every byte of `bytes`, or fails; on failure an unknown part may have gone.
  [[nodiscard]] std::expected<void, SocketFailure> send_all(std::string_view bytes,
                                                            MonotonicClock::time_point deadline);
  // Receives what has arrived, at least one byte and at most `buffer.size()` (not 0).
  [[nodiscard]] std::expected<std::size_t, SocketFailure> receive_some(std::span<char> buffer,
                                                                       MonotonicClock::time_point deadline);

  // The number of the process at the other end of a local socket, as the kernel saw
  // it when the connection was made; nothing for TCP or when it cannot be told.
  [[nodiscard]] std::optional<int> peer_process() const;

 private:
  explicit StreamSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // moved, never copied; closed with the socket
};

}  // namespace ta
