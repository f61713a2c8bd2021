#include "platform/support_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/environment_posix.h"
#include "platform/path_list.h"

namespace ta {

std::vector<std::string> path_folders() {
  std::vector<std::string> folders;
  const auto path = environment_value("PATH");
  if (!path) return folders;
  for (const std::string_view entry : split_list(std::string_view(*path), ':')) {
    if (entry.starts_with('/')) folders.emplace_back(entry);
  }
  return folders;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

SpawnSettings::SpawnSettings(Streams streams) {
  actions_made_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  attributes_made_ = actions_made_ && ::posix_spawnattr_init(&attributes_) == 0;
  if (!attributes_made_) return;
  bool ok = true;
  if (streams == Streams::quiet) {
    // A daemon's chatter stays off the bridge's console.
    ok = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
         ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
         ::posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0;
  }
  // Nothing of the bridge's (the log, a connection) outlives it in the child.
  ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
  sigset_t defaults;
  sigset_t mask;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigemptyset(&mask);
  ready_ = ok && ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &mask) == 0 &&
           ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

SpawnSettings::~SpawnSettings() {
  if (attributes_made_) ::posix_spawnattr_destroy(&attributes_);
  if (actions_made_) ::posix_spawn_file_actions_destroy(&actions_);
}

void DescriptorTraits::close(int fd) { ::close(fd); }

}  // namespace ta
