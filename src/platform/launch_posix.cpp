#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/paths.h"
#include "platform/support_posix.h"

extern char** environ;

namespace ta {

namespace {

// xdg-open beside the executable, then in the folders of PATH.
std::string find_default_handler(const std::optional<std::filesystem::path>& executable) {
  std::vector<std::string> folders;
  if (executable && executable->has_parent_path()) folders.push_back(executable->parent_path().native());
  for (auto& folder : path_folders()) folders.push_back(std::move(folder));
  for (const auto& folder : folders) {
    std::string candidate = join_path(folder, "xdg-open").native();
    if (is_executable_file(candidate)) return candidate;
  }
  return {};
}

// Starts `program` with `target` as its one argument: no shell ever reads it. The
// handler gets the bridge's standard input, output and error and no other descriptor,
// whatever a library may have opened without close-on-exec, and the default signal
// dispositions (the bridge ignores SIGPIPE). Returns the child's id, or 0.
pid_t spawn_handler(std::string& program, std::string& argument) {
  char* argv[] = {program.data(), argument.data(), nullptr};
  const SpawnSettings settings(SpawnSettings::Streams::inherited);
  pid_t handler = 0;
  if (!settings.ready() ||
      ::posix_spawn(&handler, program.c_str(), settings.actions(), settings.attributes(), argv, environ) != 0) {
    handler = 0;
  }
  return handler;
}

}  // namespace

HandlerLauncher::~HandlerLauncher() = default;

void HandlerLauncher::launch(std::string_view target, const std::optional<std::filesystem::path>& executable,
                             MonotonicClock::time_point now) {
  collect_finished();
  if (running_.size() >= MAX_RUNNING_HANDLERS) return;
  // An argument ends at its first NUL: the handler would get another target than the
  // one shown.
  if (target.find('\0') != std::string_view::npos) return;
  if (!budget_.try_start(now)) return;
  std::string program = find_default_handler(executable);
  if (program.empty()) return;
  std::string argument(target);
  // Started directly, without a shell or a middle process; its exit is collected
  // by collect_finished, which every pass of the loop asks for.
  if (const pid_t handler = spawn_handler(program, argument); handler > 0) running_.push_back(handler);
}

void HandlerLauncher::collect_finished() {
  std::erase_if(running_, [](std::intptr_t handler) {
    pid_t ended;
    do {
      ended = ::waitpid(static_cast<pid_t>(handler), nullptr, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // Ended and reaped, or not ours to wait for any more (ECHILD).
    return ended != 0;
  });
}

}  // namespace ta
