#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/eintr_posix.h"
#include "platform/paths.h"
#include "platform/support_posix.h"

extern char** environ;

namespace ta {

namespace {

// The signals that stop a program from outside (a service manager, kill, the
// terminal); any other that ends it is a crash of its own.
bool asked_to_end(int signal_number) {
  return signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP || signal_number == SIGKILL;
}

void pause_briefly() {
  timespec step{.tv_sec = 0, .tv_nsec = 5'000'000};
  ::nanosleep(&step, nullptr);
}

}  // namespace

std::expected<ChildProcess, SystemError> ChildProcess::start(const std::string& program,
                                                             std::span<const std::string> arguments) {
  SpawnSettings settings(SpawnSettings::Streams::quiet, SpawnSettings::Session::own);
  if (!settings.ready()) return std::unexpected(SystemError{ENOMEM});
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
  if (error != 0) return std::unexpected(SystemError{error});
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), state_(other.state_) {}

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
  const pid_t done = retry_on_eintr([&] { return ::waitpid(pid_, &status, WNOHANG); });
  if (done == 0) return false;
  if (state_ == ProcessState::running) {
    if (done == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      state_ = ProcessState::succeeded;
    } else if (done == pid_ && WIFSIGNALED(status) && asked_to_end(WTERMSIG(status))) {
      state_ = ProcessState::stopped;
    } else {
      state_ = ProcessState::failed;
    }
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
  if (state_ == ProcessState::running && !collect()) {
    // Not yet collected, so its number is still its own and names its group too: it
    // leads the session it was started in.
    ::kill(-pid_, SIGKILL);
    state_ = ProcessState::failed;
  }
  collect();
}

bool ask_process_to_end(int pid) {
  // Whatever a peer claims, the bridge never stops itself.
  return pid > 0 && pid != ::getpid() && ::kill(pid, SIGTERM) == 0;
}

std::optional<std::string> find_program(const std::string& command) {
  if (command.empty()) return std::nullopt;
  if (command.find('/') != std::string::npos) {
    if (is_executable_file(command)) return command;
    return std::nullopt;
  }
  const std::vector<std::string> texts = path_folders();
  const std::vector<std::filesystem::path> folders(texts.begin(), texts.end());
  const auto program = find_program_in(folders, command, is_executable_file);
  if (!program) return std::nullopt;
  return program->native();
}

}  // namespace ta
