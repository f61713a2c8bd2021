// Start-up and the main loop: one pass checks the output every 3 s, polls the log,
// dispatches its new lines and pauses 15 ms. The loop never calls a reader: the output
// lives on a thread of its own (SpeechThread), which the loop hands the lines to.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bridge/log_follower.h"
#include "main/arguments.h"
#include "platform/platform.h"
#include "speech/library_diagnosis.h"
#include "speech/selection.h"
#include "speech/speech_output.h"
#include "speech/speech_thread.h"

namespace ta {

class MainLoop {
 public:
  // Settles the log path and takes its lock; while another bridge follows the same log,
  // says so once and waits for it to end. Then takes the log's current size as the
  // starting offset, prints the start-up lines and selects and announces the output.
  // The probes are tried in order on the reader's thread at every selection. With
  // `notices` (which must outlive the loop), every reason a selection left there is
  // printed, and the first one of the start-up is also spoken after the start-up
  // sentence.
  [[nodiscard]] static MainLoop start(const BridgeOptions& options, Platform& platform, OutputProbes probes,
                                      ReaderNotices* notices = nullptr, SpeechBounds bounds = {});

  // One pass of the main loop, pause included.
  void run_pass();
  [[noreturn]] void run();

  [[nodiscard]] SpeechThread& current_output() { return *current_output_; }
  [[nodiscard]] const LogFollower& follower() const { return follower_; }

 private:
  MainLoop(Platform& platform, std::filesystem::path log_path, bool braille);
  void check_output();
  // Prints what the readers' side says, the reasons the probes left and a change of reader.
  void report(const SpeechNews& news);
  // Prints the reasons the last selection left; the first of them, if any.
  std::optional<std::string> print_notices();

  Platform* platform_;
  ReaderNotices* notices_ = nullptr;
  std::filesystem::path log_path_;
  bool braille_;
  // Held for the life of the bridge: no second bridge follows the same log meanwhile.
  std::unique_ptr<LogLock> log_lock_;
  std::unique_ptr<SpeechThread> current_output_;
  LogFollower follower_;
  MonotonicClock::time_point last_check_;
};

// The program: the usage text (returns 0), or start-up and the loop, which never returns.
int bridge_main(std::span<const std::filesystem::path> arguments, Platform& platform, OutputProbes probes,
                ReaderNotices* notices = nullptr);

}  // namespace ta
