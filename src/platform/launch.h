// Hands a target to the user's default handler: `cmd /C start` on Windows,
// `xdg-open` on Linux. Never waits for it; failures are dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/owned.h"
#include "platform/platform.h"

namespace ta {

// A flood of "@open" lines must neither hold up speech nor fill the machine with
// processes: at most this many handlers are started in any one second...
inline constexpr std::size_t MAX_HANDLER_STARTS_PER_SECOND = 4;
// ...and at most this many that were started are still running at any time.
inline constexpr std::size_t MAX_RUNNING_HANDLERS = 8;

// The starts of the last second: a start is allowed while fewer than
// MAX_HANDLER_STARTS_PER_SECOND of them happened less than one second before it.
class StartBudget {
 public:
  // True, and the start counted, when a start at `now` keeps within the limit.
  [[nodiscard]] bool try_start(MonotonicClock::time_point now);

 private:
  // The most recent starts, oldest first once the ring is full.
  std::array<MonotonicClock::time_point, MAX_HANDLER_STARTS_PER_SECOND> recent_{};
  std::size_t count_ = 0;
  std::size_t oldest_ = 0;
};

// A started handler as the system knows it: its process id on POSIX, its process
// handle on Windows. Closing one lets go of it: a POSIX child that has ended is reaped,
// a Windows handle is closed.
struct HandlerTraits {
  using Value = std::intptr_t;
  static constexpr std::intptr_t none() { return 0; }
  static bool valid(std::intptr_t handler) { return handler != 0; }
  static void close(std::intptr_t handler);
};
using RunningHandler = Owned<HandlerTraits>;

// Starts default handlers within the limits above. Keeps each one that still runs on
// its owner, and lets go of it once it has ended.
class HandlerLauncher {
 public:
  HandlerLauncher() = default;
  ~HandlerLauncher() = default;
  HandlerLauncher(const HandlerLauncher&) = delete;
  HandlerLauncher& operator=(const HandlerLauncher&) = delete;

  // Hands `target` to the default handler. The folder of `executable` (the bridge's
  // own path) is searched first. Starts nothing, silently, when a limit is reached,
  // the target cannot be passed on or no handler is found. Returns once the process
  // has been created or has failed to start.
  void launch(std::string_view target, const std::optional<std::filesystem::path>& executable,
              MonotonicClock::time_point now);

  // Lets go of the handlers that have ended. Costs nothing when none runs.
  void collect_finished();

  // How many started handlers have not been seen to end.
  [[nodiscard]] std::size_t running() const { return running_.size(); }

 private:
  StartBudget budget_;
  std::vector<RunningHandler> running_;
};

}  // namespace ta
