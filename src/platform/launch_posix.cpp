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
  for (auto& folder : folders) {
    if (!folder.ends_with('/')) folder.push_back('/');
    folder += "xdg-open";
    if (is_executable_file(folder)) return folder;
  }
  return {};
}

}  // namespace

void launch_in_browser(std::string_view target, const std::optional<std::filesystem::path>& executable) {
  std::string program = find_default_handler(executable);
  if (program.empty()) return;
  // The handler gets the target as its one argument: no shell ever reads it.
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The bridge ignores SIGPIPE; the handler and the browser it becomes get the defaults.
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return;
  sigset_t defaults;
  sigset_t mask;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigemptyset(&mask);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &mask);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // A double fork: the short-lived middle process starts the handler and ends at
  // once, so init adopts the handler and the bridge never has a child left to reap,
  // however long the handler (or the browser it becomes) runs. The wait below lasts
  // only while the middle process starts the handler, well within one pass, and it
  // needs neither a signal handler nor a thread. Everything the middle process uses
  // is made before the fork: it only spawns and ends.
  const pid_t middle = ::fork();
  if (middle == 0) {
    pid_t handler = 0;
    ::posix_spawn(&handler, program.c_str(), nullptr, &attributes, argv, environ);
    ::_exit(0);
  }
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::posix_spawnattr_destroy(&attributes);
}

}  // namespace ta
