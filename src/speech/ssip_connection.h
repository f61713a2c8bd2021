// The Speech Dispatcher daemon's text protocol (SSIP) on one connection: a request is
// a command line ended by CR LF, or a message's data; the reply is one or more lines of
// a three-digit code, "-" on every line but the last and " " on the last. A code that
// begins with 2 means success. With notifications on, the daemon also sends events
// unasked, codes 700 to 705, between replies. POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  lost,            // the connection is closed or reset, or an owed reply never came
  out_of_step,     // the reply was another request's success: the replies are out of step
};

// An event the daemon sent about one of this connection's messages.
struct SsipEvent {
  int code = 0;               // 700 index mark, 701 begin, 702 end, 703 cancel, 704 pause, 705 resume
  std::uint64_t message = 0;  // the message's number, as its "225-" reply gave it
};

// What the daemon said of this connection's messages since it was last asked.
struct SsipNews {
  std::vector<std::uint64_t> queued;  // the numbers of the messages it took, in order
  std::vector<SsipEvent> events;
};

// A line longer than this is no line of the daemon's.
inline constexpr std::size_t SSIP_MAX_LINE_BYTES = 4096;
// Events and queued numbers kept between two looks at them; older ones are dropped.
inline constexpr std::size_t SSIP_MAX_NEWS = 256;

class SsipConnection {
 public:
  explicit SsipConnection(StreamSocket socket) : socket_(std::move(socket)) {}

  // Sends `bytes` and reads the reply to them, both by `deadline`. A reply still owed
  // for an earlier message's text that timed out is waited for first, up to that text's
  // own bound once more (the daemon answers in order), and `deadline` moves on by the
  // time that took; the request is not sent when it never comes: the connection is
  // then lost. A success other than the one
  // `expected` is the answer to some other request, so the connection is out of step
  // and must not be used again: text sent after it could be read as commands. A
  // message's text that times out leaves its reply owed; any other request that times
  // out leaves the connection unusable (its reply would be taken for the next one's).
  std::expected<void, RequestFailure> request(std::string_view bytes, MonotonicClock::time_point deadline,
                                              Expected expected = Expected::success);

  // The queued numbers and events read so far, which it then forgets.
  [[nodiscard]] SsipNews take_news() { return std::exchange(news_, {}); }

  // The number of the daemon's process, for a local socket; nothing otherwise.
  [[nodiscard]] std::optional<int> peer_process() const { return socket_.peer_process(); }

 private:
  struct Reply {
    int code = 0;
    std::string first;  // what follows the code on the first line
  };
  // Reads until one whole reply (not an event) has come, by `deadline`.
  std::expected<Reply, RequestFailure> read_reply(MonotonicClock::time_point deadline);
  // The next whole line of what has arrived, without its line end, which it then drops;
  // nothing while it is still to come.
  std::optional<std::string> take_line();
  void keep_news(int code, const std::string& first);

  StreamSocket socket_;
  std::string received_;
  // The reply being read: its code and first line, once that has come.
  std::optional<Reply> partial_;
  // A message's text whose reply is still owed, and until when it is waited for.
  bool owed_ = false;
  MonotonicClock::time_point owed_until_{};
  bool unusable_ = false;
  SsipNews news_;
};

// The data of an SSIP message holding `text`: the text up to a NUL inside it, as lines
// ended by CR LF (a CR, an LF or a CR LF in the text each ends a line), a line that
// begins with "." escaped by a second one, and the closing "." line.
[[nodiscard]] std::string ssip_message_data(std::string_view text);

}  // namespace ta
