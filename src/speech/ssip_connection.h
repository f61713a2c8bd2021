// The Speech Dispatcher daemon's text protocol (SSIP) on one connection: a request is
// a command line ended by CR LF, or a message's data; the reply is one or more lines of
// a three-digit code, "-" on every line but the last and " " on the last. A code that
// begins with 2 means success. POSIX only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/stream_socket.h"

namespace ta {

// The success a request must be answered with: any, or the one code the daemon gives
// that request alone.
enum class Expected { success = 0, receiving_data = 230, message_queued = 225 };

enum class RequestFailure {
  timed_out,       // the reply did not come by the deadline; it may still come
  send_timed_out,  // the request could not all be sent by the deadline
  refused,         // the daemon answered with an error
  lost,            // the connection is closed or reset
  out_of_step,     // the reply was another request's success: the replies are out of step
};

class SsipConnection {
 public:
  explicit SsipConnection(StreamSocket socket) : socket_(std::move(socket)) {}

  // Sends `bytes` and reads the reply to them, both by `deadline`. A reply still owed
  // for an earlier request that timed out is read and passed over first: the daemon
  // answers in order. A success other than the one `expected` is the answer to some
  // other request, so the connection is out of step and must not be used again: text
  // sent after it could be read as commands.
  std::expected<void, RequestFailure> request(std::string_view bytes, MonotonicClock::time_point deadline,
                                              Expected expected = Expected::success);

 private:
  // The code of a whole reply at the front of what has arrived, which it then drops;
  // nothing while the last line is still to come; -1 for what is no reply.
  std::optional<int> take_reply();

  StreamSocket socket_;
  std::string received_;
  int owed_ = 0;  // replies not yet read, the current request's included
};

// The data of an SSIP message holding `text`: the text up to a NUL inside it, as lines
// ended by CR LF (a CR, an LF or a CR LF in the text each ends a line), a line that
// begins with "." escaped by a second one, and the closing "." line.
[[nodiscard]] std::string ssip_message_data(std::string_view text);

}  // namespace ta
