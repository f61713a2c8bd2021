// Start-up and the main loop: one pass checks the output every 3 s, polls the log,
// dispatches its new lines and pauses 15 ms.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "bridge/log_follower.h"
#include "main/arguments.h"
#include "platform/platform.h"
#include "speech/speech_output.h"

namespace ta {

using OutputSelector = std::function<std::unique_ptr<SpeechOutput>(bool braille)>;

class Bridge {
 public:
  // Settles the log path and takes its lock; while another bridge follows the same log,
  // says so once and waits for it to end. Then takes the log's current size as the
  // starting offset, prints the start-up lines and selects and announces the output.
  [[nodiscard]] static Bridge start(const BridgeOptions& options, Platform& platform, OutputSelector select);

  // One pass of the main loop, pause included.
  void run_pass();
  [[noreturn]] void run();

  [[nodiscard]] SpeechOutput& current_output() { return *current_output_; }
  [[nodiscard]] const LogFollower& follower() const { return follower_; }

 private:
  Bridge(Platform& platform, OutputSelector select, std::filesystem::path log_path, bool braille);
  void check_output();

  Platform* platform_;
  OutputSelector select_;
  std::filesystem::path log_path_;
  bool braille_;
  // Held for the life of the bridge: no second bridge follows the same log meanwhile.
  std::unique_ptr<LogLock> log_lock_;
  std::unique_ptr<SpeechOutput> current_output_;
  LogFollower follower_;
  MonotonicClock::time_point last_check_;
};

// The program: the usage text (returns 0), or start-up and the loop, which never returns.
int bridge_main(std::span<const std::filesystem::path> arguments, Platform& platform, OutputSelector select);

}  // namespace ta
