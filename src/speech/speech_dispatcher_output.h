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

// Lines that wait for a daemon that is starting: at most this many, holding at most
// this many bytes of message data; a line beyond either is dropped.
inline constexpr std::size_t SPEECH_DISPATCHER_WAITING_LINES = 256;
inline constexpr std::size_t SPEECH_DISPATCHER_WAITING_BYTES = 2 * 1024 * 1024;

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
      SpeechDispatcherSettings settings, Clock clock = [] { return MonotonicClock::now(); });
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
