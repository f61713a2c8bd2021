#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/console_writer.h"
#include "platform/eintr_posix.h"
#include "platform/environment_posix.h"
#include "platform/launch.h"
#include "platform/log_lock_pair.h"
#include "platform/path_hash.h"
#include "platform/path_list.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"
#include "platform/xdg_user_dirs.h"

namespace ta {

namespace {

SystemError last_error() { return SystemError{errno}; }

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

class PosixFile final : public ReadableFile {
 public:
  PosixFile(UniqueFd fd, FileIdentity identity) : fd_(std::move(fd)), identity_(identity) {}

  std::expected<std::uint64_t, SystemError> size() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return std::unexpected(last_error());
    identity_ = identity_of(info);
    return static_cast<std::uint64_t>(info.st_size);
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

// An XDG base folder is used only when absolute; a relative one counts as unset.
std::optional<std::string> absolute_environment(const char* name) {
  auto value = environment_value(name);
  if (value && !value->starts_with('/')) return std::nullopt;
  return value;
}

// Opens `path` for reading only when it is a plain file. What else is there is not even
// opened: opening a FIFO would let its writer through, to die of SIGPIPE once we close
// it. Non-blocking all the same, so that a FIFO put there between the two looks never
// waits for a writer; a plain file reads the same either way. `opened`, when given,
// receives what fstat says of the opened file.
std::expected<UniqueFd, SystemError> open_plain_file(const char* path, struct stat* opened = nullptr) {
  struct stat first {};
  if (::stat(path, &first) != 0) return std::unexpected(last_error());
  if (!S_ISREG(first.st_mode)) return std::unexpected(SystemError{S_ISDIR(first.st_mode) ? EISDIR : EINVAL});
  const int opened_fd = retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (opened_fd < 0) return std::unexpected(last_error());
  UniqueFd fd(opened_fd);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(SystemError{S_ISDIR(info.st_mode) ? EISDIR : EINVAL});
  if (opened != nullptr) *opened = info;
  return fd;
}

// The most of user-dirs.dirs that is read; a bigger one is not that file.
constexpr off_t USER_DIRS_LIMIT = 64 * 1024;

// The text of user-dirs.dirs, when it is a plain file of at most USER_DIRS_LIMIT bytes.
std::optional<std::string> read_user_dirs(const std::string& path) {
  auto fd = open_plain_file(path.c_str());
  if (!fd) return std::nullopt;
  std::string text;
  struct stat info {};
  if (::fstat(fd->get(), &info) == 0 && info.st_size <= USER_DIRS_LIMIT) {
    // One byte more than allowed tells a file that grew past the limit.
    text.resize(static_cast<std::size_t>(USER_DIRS_LIMIT) + 1);
    std::size_t filled = 0;
    for (;;) {
      const ssize_t got = retry_on_eintr([&] { return ::read(fd->get(), text.data() + filled, text.size() - filled); });
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
      if (filled == text.size()) break;
    }
    text.resize(filled);
  }
  if (text.size() > static_cast<std::size_t>(USER_DIRS_LIMIT)) return std::nullopt;
  return text;
}

// An flock on a file in a folder of the user's own: the kernel drops it with the last
// descriptor, so a bridge that crashed or was killed never leaves it taken.
class PosixLogLock final : public LogLock {
 public:
  // `fd` is the lock file, or none with the state to answer instead.
  PosixLogLock(UniqueFd fd, LockState without) : fd_(std::move(fd)), without_(without) {}

  LockState try_take() override {
    if (!fd_.valid()) return without_;
    if (held_) return LockState::held;
    for (;;) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return LockState::held;
      }
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? LockState::busy : LockState::unavailable;
    }
  }

 private:
  UniqueFd fd_;
  LockState without_;
  bool held_ = false;
};

// A folder that is ours alone: owned by us and writable by nobody else.
bool private_folder(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

UniqueFd open_folder(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// `name` in `base`, made 0700 when missing, when both are the user's alone; none
// otherwise. Never followed through a link.
UniqueFd private_subfolder(const char* base_path, const char* name) {
  const UniqueFd base = open_folder(AT_FDCWD, base_path);
  if (!base.valid()) return {};
  if (::mkdirat(base.get(), name, 0700) != 0 && errno != EEXIST) return {};
  UniqueFd folder = open_folder(base.get(), name);
  if (folder.valid() && !private_folder(folder.get())) return {};
  return folder;
}

// Where the lock files are: $XDG_RUNTIME_DIR/ta-bridge when that folder is the user's
// alone, else a folder of the bridge's own, /tmp/ta-bridge-<uid>, made 0700 and checked
// to be the user's and no link. None only when someone else has taken that name.
UniqueFd open_lock_folder() {
  if (const auto runtime = absolute_environment("XDG_RUNTIME_DIR")) {
    const bool usable = [&] {
      const UniqueFd base = open_folder(AT_FDCWD, runtime->c_str());
      return base.valid() && private_folder(base.get());
    }();
    if (UniqueFd folder = usable ? private_subfolder(runtime->c_str(), "ta-bridge") : UniqueFd(); folder.valid()) {
      return folder;
    }
  }
  const std::string own = "ta-bridge-" + std::to_string(::geteuid());
  return private_subfolder("/tmp", own.c_str());
}

// What names the lock of `log`: the device and inode of its folder with its name, so
// that every spelling of the folder (links, "..", a bind mount) names one lock. While the
// folder does not exist yet, its full path as spelt.
std::string lock_key(const std::filesystem::path& log) {
  std::error_code error;
  const auto full = std::filesystem::absolute(log, error).lexically_normal();
  if (error) return {};
  struct stat folder {};
  if (!full.has_filename() || ::stat(full.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return "path:" + full.native();
  }
  return "folder:" + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" +
         full.filename().native();
}

// The lock file named after `key` in the lock folder `folder`, not yet taken.
std::unique_ptr<LogLock> lock_named(int folder, const std::string& key) {
  const std::string name = path_hash_hex(std::string_view(key)) + ".lock";
  int opened;
  do {
    opened = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  } while (opened < 0 && errno == EINTR);
  const bool no_file = opened < 0 && (errno == ELOOP || errno == EISDIR || errno == ENXIO);
  UniqueFd fd(opened);
  struct stat info {};
  // A link, a folder or a socket in the lock file's place is something else by its name.
  if (no_file || (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)))) {
    return std::make_unique<PosixLogLock>(UniqueFd(), LockState::name_taken);
  }
  return std::make_unique<PosixLogLock>(std::move(fd), LockState::unavailable);
}

// What names the lock of the file the log is now, links followed: its device and inode,
// which every hard link shares. Empty while no plain file is there.
std::string file_lock_key(const std::filesystem::path& log) {
  struct stat info {};
  if (::stat(log.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::unique_ptr<LogLock> open_log_lock(const std::filesystem::path& log) {
  const std::string key = log.empty() ? std::string() : lock_key(log);
  if (key.empty()) return std::make_unique<PosixLogLock>(UniqueFd(), LockState::unavailable);
  const UniqueFd folder = open_lock_folder();
  if (!folder.valid()) return std::make_unique<PosixLogLock>(UniqueFd(), LockState::unavailable);
  auto by_name = lock_named(folder.get(), key);
  const std::string file_key = file_lock_key(log);
  auto by_file = file_key.empty() ? nullptr : lock_named(folder.get(), file_key);
  return std::make_unique<LogLockPair>(std::move(by_name), std::move(by_file));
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
    struct stat info {};
    auto fd = open_plain_file(path.c_str(), &info);
    if (!fd) return std::unexpected(fd.error());
    return std::make_unique<PosixFile>(std::move(*fd), identity_of(info));
  }

  std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
    return FileStatus{static_cast<std::uint64_t>(info.st_size), S_ISREG(info.st_mode), identity_of(info)};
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
