#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"

extern char** environ;

namespace ta {

namespace {

void pause_briefly() {
  timespec step{.tv_sec = 0, .tv_nsec = 5'000'000};
  ::nanosleep(&step, nullptr);
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Everything posix_spawn needs, made ready and given back by one owner.
class SpawnSettings {
 public:
  SpawnSettings() {
    ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (!ready_) return;
    if (::posix_spawnattr_init(&attributes_) != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      ready_ = false;
      return;
    }
    // Descriptors 0 to 2 on /dev/null, every other one closed: the daemon's chatter
    // stays off the bridge's console, and nothing of the bridge's (the log, a
    // connection) outlives it in the child.
    bool ok = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0 &&
              ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    // The bridge ignores SIGPIPE; the child gets the defaults and nothing blocked.
    sigset_t defaults;
    sigset_t mask;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigemptyset(&mask);
    ok = ok && ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
         ::posix_spawnattr_setsigmask(&attributes_, &mask) == 0 &&
         ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    ready_ = ok;
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ready_ = false;
};

}  // namespace

std::expected<ChildProcess, SystemError> ChildProcess::start(const std::string& program,
                                                             std::span<const std::string> arguments) {
  SpawnSettings settings;
  if (!settings.ready()) return std::unexpected(SystemError{ENOMEM});
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
  if (error != 0) return std::unexpected(SystemError{error});
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), state_(other.state_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = std::exchange(other.pid_, -1);
    state_ = other.state_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ < 0) return;
  if (state_ == ProcessState::running) kill();
  // A child killed a moment ago is usually collected at once; one that is not is left
  // to init rather than waited for.
  for (int attempt = 0; attempt < 20 && !collect(); ++attempt) pause_briefly();
}

bool ChildProcess::collect() {
  if (pid_ < 0) return true;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  if (state_ == ProcessState::running) {
    const bool succeeded = done == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    state_ = succeeded ? ProcessState::succeeded : ProcessState::failed;
  }
  pid_ = -1;
  return true;
}

ProcessState ChildProcess::state() {
  collect();
  return state_;
}

ProcessState ChildProcess::wait_for_end(std::chrono::milliseconds bound) {
  const auto deadline = MonotonicClock::now() + bound;
  while (state() == ProcessState::running && MonotonicClock::now() < deadline) pause_briefly();
  return state_;
}

void ChildProcess::kill() {
  if (pid_ < 0) return;
  if (state_ == ProcessState::running) {
    ::kill(pid_, SIGKILL);
    state_ = ProcessState::failed;
  }
  collect();
}

std::optional<std::string> find_program(const std::string& command) {
  if (command.empty()) return std::nullopt;
  if (command.find('/') != std::string::npos) {
    if (is_executable_file(command)) return command;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  // An empty or relative entry would mean the working directory and is skipped.
  const std::string_view entries = path;
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string_view::npos) end = entries.size();
    if (end > start && entries[start] == '/') {
      std::string candidate(entries.substr(start, end - start));
      if (!candidate.ends_with('/')) candidate.push_back('/');
      candidate += command;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace ta
