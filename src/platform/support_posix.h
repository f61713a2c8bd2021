// What the POSIX units of the platform share: the folders of PATH, executable checks,
// and the settings every child is started with.
#pragma once

#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace ta {

// The absolute folders of PATH in order. An empty or relative entry would mean the
// working directory and is skipped.
[[nodiscard]] std::vector<std::string> path_folders();

// A regular file this process may execute.
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);

// Everything posix_spawn needs, made ready and given back by one owner. The child gets
// no descriptor above standard error, even one a library opened without close-on-exec.
// It gets the default action for SIGPIPE (which the bridge ignores) and an empty
// signal mask. With `quiet`, its standard input, output and error are /dev/null.
class SpawnSettings {
 public:
  enum class Streams { inherited, quiet };
  explicit SpawnSettings(Streams streams);
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings();

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_made_ = false;
  bool attributes_made_ = false;
  bool ready_ = false;
};

}  // namespace ta
