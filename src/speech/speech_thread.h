// The current speech output, living on a thread of its own: the main loop hands it
// requests and never waits on a reader beyond a short bound. Every call into an output
// (its probe, each speak, cancel and is_active, its release) runs on that thread, so a
// library that needs its calls on one thread (COM, Tolk) gets them there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "speech/selection.h"
#include "speech/speech_output.h"

namespace ta {

// Speech handed over and not yet taken by the reader: a read piece is taken from the log
// only while fewer than these wait, so at most these plus one piece wait. While the
// reader answers, nothing beyond them is dropped: the rest waits in the log.
inline constexpr std::size_t MOST_WAITING_LINES = 8192;
inline constexpr std::size_t MOST_WAITING_BYTES = std::size_t{2} << 20;

struct SpeechBounds {
  std::size_t most_waiting_lines = MOST_WAITING_LINES;
  std::size_t most_waiting_bytes = MOST_WAITING_BYTES;
  // A reader one call of which has run this long has stopped answering: the console
  // says so, and the oldest waiting lines are dropped beyond the bounds above. Longer
  // than the system voice's own bounds let a call that works take (a daemon starting,
  // a line of 1 MiB).
  MonotonicClock::duration silent_after = std::chrono::seconds(8);
  // A probe that has not returned after this long is left where it is, and the next
  // kind is tried on another thread.
  MonotonicClock::duration probe_timeout = std::chrono::seconds(4);
  // How long the loop waits for an idle reader to answer a check, and for room in the
  // queue, before it goes on (the answer is taken at a later pass).
  std::chrono::steady_clock::duration answer_wait = std::chrono::milliseconds(15);
};

// What changed on the readers' side since the last look, for the console.
struct SpeechNews {
  // Lines to print, in order: a library that does not answer, a reader that stopped
  // answering or answers again.
  std::vector<std::string> lines;
  // A selection that ended since: the name before it and the name after it.
  struct Replacement {
    std::string old_name;
    std::string new_name;
  };
  std::optional<Replacement> replaced;
};

class SpeechThread final : public SpeechOutput {
 public:
  // `probes` are tried in order at every selection; `clock` measures the bounds (it is
  // read on the caller's thread alone).
  SpeechThread(OutputProbes probes, bool braille, Platform& clock, SpeechBounds bounds = {});
  // Lets go of every reader's thread: one that ends within a short bound is joined, one
  // still blocked in a reader is left to itself.
  ~SpeechThread() override;
  SpeechThread(const SpeechThread&) = delete;
  SpeechThread& operator=(const SpeechThread&) = delete;

  // The start-up selection: waits until an output is chosen, at most `probe_timeout`
  // for each kind whose probe does not return. Then name() is the chosen output's.
  // Returns what the console says of it (the libraries that did not answer).
  [[nodiscard]] std::vector<std::string> select();

  // Asks the reader whether it is still usable; when it says no, the reader's thread
  // selects again. Waits for the answer only while the reader is idle, and at most
  // `answer_wait`; a later advance() gives what came of it.
  void check();

  // Looks at the readers: a probe that does not return, a reader that stopped answering
  // or answers again, a selection that ended. Call once a pass.
  [[nodiscard]] SpeechNews advance();

  // Whether another read piece's lines may be taken: while the reader answers and the
  // queue is full, waits at most `answer_wait` for room. A reader that stopped answering
  // always has room: the oldest waiting lines give way.
  [[nodiscard]] bool make_room();

  // Hands what was spoken or cancelled since the last hand-over to the reader's thread.
  void hand_over();

  // Waits, at most `bound`, until the current reader has taken and said everything
  // handed over and answered every check; false when the bound ran out first.
  [[nodiscard]] bool settle(std::chrono::steady_clock::duration bound);

  // The display name of the current output ("ninguno" before the first selection).
  [[nodiscard]] std::string_view name() const override { return name_; }
  // Queued for the reader. With `interrupt`, what waits before it is dropped, as the
  // reader itself would cut it.
  void speak(std::string_view text, bool interrupt) override;
  // Queued for the reader; what waits before it is dropped.
  void cancel() override;
  // Always true: the reader itself is asked through check(), on its own thread.
  [[nodiscard]] bool is_active() override { return true; }

  struct Worker;
  struct Requests {
    enum class Kind : std::uint8_t { speak, speak_interrupting, cancel };
    struct Request {
      Kind kind;
      std::size_t offset;
      std::size_t length;
    };
    std::string text;
    std::vector<Request> list;
    std::size_t lines() const { return list.size(); }
    void clear() {
      text.clear();
      list.clear();
    }
    void append(const Requests& more);
    // Drops the oldest until at most `most_lines` and `most_bytes` wait (the newest is
    // always kept); returns how many speech lines went.
    std::size_t drop_oldest(std::size_t most_lines, std::size_t most_bytes);
  };

 private:
  void start_worker(std::size_t first_probe);
  void leave_hung_probe();
  void watch_silence(SpeechNews& news);

  std::shared_ptr<const OutputProbes> probes_;
  std::shared_ptr<struct ProbeStates> probe_states_;
  bool braille_;
  Platform* clock_;
  SpeechBounds bounds_;
  std::string name_ = "ninguno";
  Requests batch_;
  bool batch_cuts_ = false;  // the batch holds a request that drops what waits before it
  std::shared_ptr<Worker> current_;
  // Readers left behind in a call that did not return: each ends once it returns.
  std::vector<std::shared_ptr<Worker>> left_;
  std::vector<std::string> pending_lines_;

  // What the loop has seen of the current worker.
  std::uint64_t seen_selections_ = 0;
  std::uint64_t seen_call_ = 0;
  MonotonicClock::time_point call_seen_at_{};
  std::uint64_t seen_probe_ = 0;
  MonotonicClock::time_point probe_seen_at_{};
  bool silent_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace ta
