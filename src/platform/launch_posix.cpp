#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/paths.h"

extern char** environ;

namespace ta {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// xdg-open beside the executable, then in the folders of PATH. An empty or relative
// entry of PATH would mean the working directory and is skipped.
std::string find_default_handler(const std::optional<std::filesystem::path>& executable) {
  std::vector<std::string> folders;
  if (executable && executable->has_parent_path()) folders.push_back(executable->parent_path().native());
  if (const char* path = std::getenv("PATH")) {
    const std::string_view entries = path;
    std::size_t start = 0;
    while (start <= entries.size()) {
      std::size_t end = entries.find(':', start);
      if (end == std::string_view::npos) end = entries.size();
      if (end > start && entries[start] == '/') folders.emplace_back(entries.substr(start, end - start));
      start = end + 1;
    }
  }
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
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return 0;
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  pid_t handler = 0;
  sigset_t defaults;
  sigset_t mask;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigemptyset(&mask);
  const bool prepared = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                        ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                        ::posix_spawnattr_setsigmask(&attributes, &mask) == 0 &&
                        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  if (!prepared || ::posix_spawn(&handler, program.c_str(), &actions, &attributes, argv, environ) != 0) handler = 0;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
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
