#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/utf8.h"
#include "platform/console_writer.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "platform/xdg_user_dirs.h"

namespace ta {

namespace {

SystemError last_error() { return SystemError{errno}; }

class PosixFile final : public ReadableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::expected<std::uint64_t, SystemError> size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::expected<void, SystemError> seek(std::uint64_t offset) override {
    position_ = offset;
    return {};
  }

  std::expected<std::size_t, SystemError> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(position_));
      if (got >= 0) {
        position_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The console writer's blocking write of whole lines. A standard output that was
// left non-blocking by whoever shares it is waited for rather than cut short.
void write_to_standard_output(std::string_view line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (written <= 0) return;  // no standard output, or nobody reads it any more
    p += written;
    left -= static_cast<std::size_t>(written);
  }
}

class PosixPlatform final : public Platform {
 public:
  std::expected<std::unique_ptr<ReadableFile>, SystemError> open_for_reading(
      const std::filesystem::path& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }

  std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
    return FileStatus{static_cast<std::uint64_t>(info.st_size), S_ISREG(info.st_mode)};
  }

  bool path_exists(const std::filesystem::path& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  std::filesystem::path default_log_path() override {
    const auto home = environment("HOME");
    if (!home) return "ta-speech.log";
    std::filesystem::path documents = *home + "/Documents";
    const auto config = environment("XDG_CONFIG_HOME").value_or(*home + "/.config");
    if (std::ifstream file(config + "/user-dirs.dirs"); file) {
      std::ostringstream text;
      text << file.rdbuf();
      if (auto dir = xdg_documents_dir(text.str(), *home)) documents = *dir;
    }
    return documents / "Tarvik" / "ta-speech.log";
  }

  std::optional<std::filesystem::path> executable_path() override {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(buffer);
  }

  std::optional<std::filesystem::path> user_data_folder() override {
    if (auto data = environment("XDG_DATA_HOME"); data && data->starts_with('/')) return std::filesystem::path(*data);
    if (auto home = environment("HOME")) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
  }

  MonotonicClock::time_point now() override { return MonotonicClock::now(); }

  void pause() override {
    launcher_.collect_finished();  // no handler that has ended is left a zombie
    timespec remaining{0, 15'000'000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
  }

  void write_console_line(std::string_view text) override {
    std::string line(text);
    line.push_back('\n');
    console_.write_line(std::move(line));
  }

  void launch_in_browser(std::string_view target) override { launcher_.launch(target, executable_path(), now()); }

 private:
  ConsoleWriter console_{write_to_standard_output};
  HandlerLauncher launcher_;
};

}  // namespace

Platform& system_platform() {
  static PosixPlatform platform;
  return platform;
}

void prepare_process() {
  // A descriptor among 0 to 2 that we were started without would be taken by the next
  // file or socket opened (the speech daemon's connection), and console lines would go
  // into it: each one closed is held by /dev/null instead. The lowest free descriptor
  // is the one opened, so going in order fills exactly the gaps.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened;
    do {
      opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // A reader of our standard output that goes away must never end the bridge.
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv) {
  std::vector<std::filesystem::path> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string display_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace ta
