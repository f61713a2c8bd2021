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
#include "speech/speech_dispatcher_settings.h"
#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// Lines that wait for a daemon that is starting or coming back: at most this many, holding at most
// this many bytes of message data; a line beyond either is dropped.
inline constexpr std::size_t SPEECH_DISPATCHER_WAITING_LINES = 256;
inline constexpr std::size_t SPEECH_DISPATCHER_WAITING_BYTES = 2 * 1024 * 1024;

// The descriptors the bridge needs with this output: the three standard ones, the log
// and its two locks, and the connection to the daemon.
inline constexpr long SPEECH_DISPATCHER_DESCRIPTORS = 7;

// The console line for a limit on open descriptors (descriptor_limit) below what the
// bridge needs with this output; nothing when the limit is enough or unknown.
[[nodiscard]] std::optional<std::string> descriptor_shortage_line(std::optional<long> limit);

// Yields a Speech Dispatcher output when the daemon answers, or while the daemon's
// spawn command, started when nothing listens, is still bringing it up: lines then wait
// and are said once it answers. An output whose connection is found dead opens another
// at once, starting the daemon again if needed, and says there the line that found it
// dead; a daemon that resets or stays silent just then is one going or coming back, and
// lines wait for it too (`start_wait`). The probe and its outputs remember what must not
// be repeated at every check: a daemon that hung (two short requests in a row
// unanswered) or refused a message, a spawn command that failed or still runs, a daemon
// without a voice. The output watches the daemon's events for its messages; one that
// takes them and begins none while it can list no voice has lost it: `notices` (when
// given; it must outlive the probe) gets one line saying so, and a daemon the bridge
// started is stopped and started again, once. Prints nothing itself.
class SpeechDispatcherProbe {
 public:
  using Clock = std::function<MonotonicClock::time_point()>;
  explicit SpeechDispatcherProbe(
      SpeechDispatcherSettings settings, Clock clock = [] { return MonotonicClock::now(); },
      ReaderNotices* notices = nullptr);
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
