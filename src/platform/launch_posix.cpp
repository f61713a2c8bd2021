#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/eintr_posix.h"
#include "platform/launch.h"
#include "platform/paths.h"
#include "platform/support_posix.h"

extern char** environ;

namespace ta {

namespace {

// xdg-open beside the executable, then in the folders of PATH.
std::string find_default_handler(const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> folders;
  if (executable && executable->has_parent_path()) folders.push_back(executable->parent_path());
  for (auto& folder : path_folders()) folders.emplace_back(std::move(folder));
  const auto handler = find_program_in(folders, "xdg-open", is_executable_file);
  return handler ? handler->native() : std::string();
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

// A child that has ended is reaped; one that still runs is left to run.
void HandlerTraits::close(std::intptr_t handler) {
  static_cast<void>(retry_on_eintr([&] { return ::waitpid(static_cast<pid_t>(handler), nullptr, WNOHANG); }));
}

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
  if (const pid_t handler = spawn_handler(program, argument); handler > 0) running_.emplace_back(handler);
}

void HandlerLauncher::collect_finished() {
  // Only looked at here (WNOWAIT): the owner reaps the child when it lets go of it.
  std::erase_if(running_, [](const RunningHandler& handler) {
    siginfo_t info{};
    const int looked = retry_on_eintr(
        [&] { return ::waitid(P_PID, static_cast<id_t>(handler.get()), &info, WEXITED | WNOHANG | WNOWAIT); });
    // Ended, or not ours to wait for any more (ECHILD).
    return looked != 0 || info.si_pid != 0;
  });
}

}  // namespace ta
