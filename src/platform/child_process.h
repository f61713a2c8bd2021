// A program the bridge starts and keeps an eye on without ever waiting on it
// unboundedly: it can be asked whether it has ended, waited for up to a bound, and
// killed. POSIX only.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"

namespace ta {

enum class ProcessState {
  running,
  succeeded,  // ended with exit status 0
  failed,     // ended with another status, by a crash, or killed by the bridge
  stopped,    // stopped from elsewhere: SIGTERM, SIGINT, SIGHUP or SIGKILL not the bridge's
};

class ChildProcess {
 public:
  // Starts `program` (a path) with `arguments` after its name, in a session of its
  // own: Ctrl+C, or the terminal closing, ends the bridge and never what it started.
  // The child gets /dev/null as its standard input, output and error and no other
  // descriptor of the bridge's, the default action for every signal the bridge
  // ignores, and an empty signal mask.
  [[nodiscard]] static std::expected<ChildProcess, SystemError> start(const std::string& program,
                                                                      std::span<const std::string> arguments);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child that still runs, as kill() does.
  ~ChildProcess();

  // Asks without waiting; once it has ended, the answer stays.
  [[nodiscard]] ProcessState state();
  // Waits until the child ends or `bound` has passed, whichever comes first.
  [[nodiscard]] ProcessState wait_for_end(std::chrono::milliseconds bound);
  // Ends the child and every process of its group (what it started and left there)
  // with SIGKILL; it counts as failed (not stopped) from then on. A child that has ended already
  // keeps its own status, and what it left behind is left alone: once it is collected
  // its group's number may be anyone's.
  void kill();

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  // Collects the ended child's status without waiting; true once it has been collected.
  bool collect();
  int pid_;  // -1 once the ended child has been collected
  ProcessState state_ = ProcessState::running;
};

// Asks the process `pid` to end (SIGTERM), as a service manager stops a daemon; false
// when there is no such process of this user's, or it is the bridge itself.
bool ask_process_to_end(int pid);

// The program a command names: the command itself when it holds a '/', otherwise the
// first executable file of that name in an absolute folder of PATH.
[[nodiscard]] std::optional<std::string> find_program(const std::string& command);

}  // namespace ta
