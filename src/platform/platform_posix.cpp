#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "platform/console_writer.h"
#include "platform/eintr_posix.h"
#include "platform/environment_posix.h"
#include "platform/launch.h"
#include "platform/log_lock.h"
#include "platform/path_list.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"
#include "platform/xdg_user_dirs.h"

namespace ta {

namespace {

SystemError last_error() { return SystemError{errno}; }

// What is asked of a file's metadata: its size, kind and identity.
struct Metadata {
  std::uint64_t size = 0;
  mode_t mode = 0;
  FileIdentity identity;
};

Metadata metadata_of(const struct stat& info) {
  return Metadata{static_cast<std::uint64_t>(info.st_size), info.st_mode,
                  FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0}};
}

// The metadata of `path` in the folder `at`, links followed, or of the descriptor `at`
// itself when `path` is empty. Asked through statx, which tells the birth time where the
// file system keeps one, so that a new file on a reused inode number is another file;
// through stat where the kernel (or a sandbox) has no statx.
std::expected<Metadata, SystemError> read_metadata(int at, const char* path) {
  const int flags = *path == '\0' ? AT_EMPTY_PATH : 0;
  struct statx info {};
  if (::statx(at, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
    const std::uint64_t born =
        (info.stx_mask & STATX_BTIME) != 0
            ? static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1'000'000'000u + info.stx_btime.tv_nsec
            : 0;
    const auto device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    return Metadata{info.stx_size, static_cast<mode_t>(info.stx_mode), FileIdentity{device, info.stx_ino, born}};
  }
  if (errno != ENOSYS && errno != EPERM) return std::unexpected(last_error());
  struct stat old {};
  if ((flags != 0 ? ::fstat(at, &old) : ::fstatat(at, path, &old, 0)) != 0) return std::unexpected(last_error());
  return metadata_of(old);
}

class PosixFile final : public ReadableFile {
 public:
  PosixFile(UniqueFd fd, FileIdentity identity) : fd_(std::move(fd)), identity_(identity) {}

  std::expected<std::uint64_t, SystemError> size() override {
    const auto info = read_metadata(fd_.get(), "");
    if (!info) return std::unexpected(info.error());
    identity_ = info->identity;
    return info->size;
  }

  std::optional<FileIdentity> identity() override { return identity_; }

  std::expected<void, SystemError> seek(std::uint64_t offset) override {
    position_ = offset;
    return {};
  }

  std::expected<std::size_t, SystemError> read(std::span<char> buffer) override {
    const ssize_t got =
        retry_on_eintr([&] { return ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(position_)); });
    if (got < 0) return std::unexpected(last_error());
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueFd fd_;
  FileIdentity identity_;
  std::uint64_t position_ = 0;
};

// Opens `path` for reading only when it is a plain file. What else is there is not even
// opened: opening a FIFO would let its writer through, to die of SIGPIPE once we close
// it. Non-blocking all the same, so that a FIFO put there between the two looks never
// waits for a writer; a plain file reads the same either way. Yields the descriptor
// with the opened file's metadata.
struct OpenedFile {
  UniqueFd fd;
  Metadata metadata;
};

std::expected<OpenedFile, SystemError> open_plain_file(const char* path) {
  struct stat first {};
  if (::stat(path, &first) != 0) return std::unexpected(last_error());
  if (!S_ISREG(first.st_mode)) return std::unexpected(SystemError{S_ISDIR(first.st_mode) ? EISDIR : EINVAL});
  const int opened_fd = retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (opened_fd < 0) return std::unexpected(last_error());
  UniqueFd fd(opened_fd);
  auto info = read_metadata(fd.get(), "");
  if (!info) return std::unexpected(info.error());
  if (!S_ISREG(info->mode)) return std::unexpected(SystemError{S_ISDIR(info->mode) ? EISDIR : EINVAL});
  return OpenedFile{std::move(fd), *info};
}

// The most of user-dirs.dirs that is read; a bigger one is not that file.
constexpr off_t USER_DIRS_LIMIT = 64 * 1024;

// The text of user-dirs.dirs, when it is a plain file of at most USER_DIRS_LIMIT bytes.
std::optional<std::string> read_user_dirs(const std::string& path) {
  auto file = open_plain_file(path.c_str());
  if (!file) return std::nullopt;
  const UniqueFd& fd = file->fd;
  std::string text;
  if (file->metadata.size <= static_cast<std::uint64_t>(USER_DIRS_LIMIT)) {
    // One byte more than allowed tells a file that grew past the limit.
    text.resize(static_cast<std::size_t>(USER_DIRS_LIMIT) + 1);
    std::size_t filled = 0;
    for (;;) {
      const ssize_t got = retry_on_eintr([&] { return ::read(fd.get(), text.data() + filled, text.size() - filled); });
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
      if (filled == text.size()) break;
    }
    text.resize(filled);
  }
  if (text.size() > static_cast<std::size_t>(USER_DIRS_LIMIT)) return std::nullopt;
  return text;
}

// The console writer's blocking write of whole lines. A standard output that was
// left non-blocking by whoever shares it is waited for rather than cut short.
void write_to_standard_output(std::string_view line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = retry_on_eintr([&] { return ::write(STDOUT_FILENO, p, left); });
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      if (retry_on_eintr([&] { return ::poll(&out, 1, -1); }) < 0) return;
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
    auto file = open_plain_file(path.c_str());
    if (!file) return std::unexpected(file.error());
    return std::make_unique<PosixFile>(std::move(file->fd), file->metadata.identity);
  }

  std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) override {
    const auto info = read_metadata(AT_FDCWD, path.c_str());
    if (!info) return std::unexpected(info.error());
    return FileStatus{info->size, S_ISREG(info->mode), info->identity};
  }

  bool path_exists(const std::filesystem::path& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  std::unique_ptr<LogLock> log_lock(const std::filesystem::path& path) override { return open_log_lock(path); }

  std::optional<std::filesystem::path> documents_folder() override {
    const auto home = environment_value("HOME");
    if (!home) return std::nullopt;
    // Spelt as HOME has it, a doubled separator included: the console shows this path.
    const auto config = absolute_environment("XDG_CONFIG_HOME").value_or(*home + "/.config");
    if (const auto text = read_user_dirs(config + "/user-dirs.dirs")) {
      if (auto dir = xdg_documents_dir(*text, *home)) return std::filesystem::path(*dir);
    }
    return std::filesystem::path(*home + "/Documents");
  }

  std::optional<std::filesystem::path> executable_path() override {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(buffer);
  }

  std::optional<std::filesystem::path> user_data_folder() override {
    if (auto data = absolute_environment("XDG_DATA_HOME")) return std::filesystem::path(*data);
    if (auto home = environment_value("HOME")) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
  }

  std::vector<std::filesystem::path> shared_data_folders() override {
    const std::string list = environment_value("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::vector<std::filesystem::path> folders;
    // Relative entries mean nothing without a working directory to trust; they are left
    // out, as a relative XDG_DATA_HOME is.
    for (const std::string_view entry : split_list(std::string_view(list), ':')) {
      if (entry.starts_with('/')) folders.emplace_back(entry);
    }
    return folders;
  }

  MonotonicClock::time_point now() override { return MonotonicClock::now(); }

  void pause_and_reap() override {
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
    const int opened_fd = retry_on_eintr([&] { return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY); });
    if (opened_fd >= 0 && opened_fd != fd) {
      // Not where it belongs: copied there, and the copy's source let go.
      const UniqueFd opened(opened_fd);
      ::dup2(opened.get(), fd);
    }
  }
  // A reader of our standard output that goes away must never end the bridge.
  ::signal(SIGPIPE, SIG_IGN);
  // A bridge started as a background job of a terminal set to "stty tostop" would be
  // stopped by its first console line, and by any read of the terminal: the console is
  // never worth the bridge's silence. Ignored, a write there is simply made.
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
}

std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv) {
  std::vector<std::filesystem::path> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace ta
