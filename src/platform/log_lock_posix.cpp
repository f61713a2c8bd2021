#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/eintr_posix.h"
#include "platform/environment_posix.h"
#include "platform/log_lock.h"
#include "platform/log_lock_pair.h"
#include "platform/path_hash.h"
#include "platform/unique_fd.h"

namespace ta {

namespace {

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
  return UniqueFd(retry_on_eintr([&] { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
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

// `log` made absolute, not normalised: the system takes "link/.." as the folder above
// the link's target, so a ".." is resolved only with the links before it. An error when
// the path names no file (empty, or ending in a separator, "." or "..").
std::filesystem::path absolute_log_path(const std::filesystem::path& log, std::error_code& error) {
  auto full = std::filesystem::absolute(log, error);
  if (!error && (!full.has_filename() || full.filename() == "." || full.filename() == "..")) {
    error = std::make_error_code(std::errc::invalid_argument);
  }
  return full;
}

// `folder` with its links, "." and ".." resolved as far as folders exist. A link that
// leads nowhere yet (to a drive not mounted, a share not reached) is followed too, so
// that the name is the one it will have once its target is there. As many links as
// the system follows at most.
std::filesystem::path final_folder(std::filesystem::path folder) {
  constexpr int MOST_LINKS = 40;
  for (int links = 0; links <= MOST_LINKS; ++links) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) break;
    // weakly_canonical resolves the names that exist; the first one after them may be
    // a link to what does not exist.
    std::filesystem::path prefix;
    std::optional<std::filesystem::path> through_link;
    for (auto name = resolved.begin(); name != resolved.end(); ++name) {
      prefix /= *name;
      const auto kind = std::filesystem::symlink_status(prefix, error);
      if (error || !std::filesystem::is_symlink(kind)) {
        if (error || !std::filesystem::exists(kind)) break;
        continue;
      }
      const auto target = std::filesystem::read_symlink(prefix, error);
      if (error) break;
      std::filesystem::path next = prefix.parent_path() / target;
      for (auto rest = std::next(name); rest != resolved.end(); ++rest) next /= *rest;
      through_link = std::move(next);
      break;
    }
    if (!through_link) return resolved;
    folder = std::move(*through_link);
  }
  return folder.lexically_normal();
}

// What names the first lock of `log`: its folder's path with links, "." and ".."
// resolved as far as folders exist, and the rest of it as spelt (lexically normal), so
// that the name is the same before and after a missing folder is made and a bridge
// started before the game made the folder meets one started after. Empty when the
// path cannot be made absolute.
std::string final_path_key(const std::filesystem::path& log) {
  std::error_code error;
  const auto full = absolute_log_path(log, error);
  if (error) return {};
  // The log itself is not resolved: a link made in its place later must not rename it.
  return "final:" + (final_folder(full.parent_path()) / full.filename()).native();
}

// What names the lock of `log` through its folder's identity (device and inode) and its
// name, so that every spelling of an existing folder, a bind mount included, names one
// lock. Empty while the folder does not exist.
std::string folder_lock_key(const std::filesystem::path& log) {
  std::error_code error;
  const auto full = absolute_log_path(log, error);
  if (error) return {};
  struct stat folder {};
  if (::stat(full.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return {};
  }
  return "folder:" + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" +
         full.filename().native();
}

// The lock file named after `key` in the lock folder `folder`, not yet taken.
std::unique_ptr<LogLock> lock_named(int folder, const std::string& key) {
  const std::string name = path_hash_hex(std::string_view(key)) + ".lock";
  const int opened = retry_on_eintr([&] {
    return ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  });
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

}  // namespace

std::unique_ptr<LogLock> open_log_lock(const std::filesystem::path& log) {
  const std::string key = log.empty() ? std::string() : final_path_key(log);
  if (key.empty()) return std::make_unique<PosixLogLock>(UniqueFd(), LockState::unavailable);
  const UniqueFd folder = open_lock_folder();
  if (!folder.valid()) return std::make_unique<PosixLogLock>(UniqueFd(), LockState::unavailable);
  auto by_path = lock_named(folder.get(), key);
  // The folder's and the file's locks exist only for what exists as the lock is made.
  const std::string folder_key = folder_lock_key(log);
  const std::string file_key = file_lock_key(log);
  auto by_file = file_key.empty() ? nullptr : lock_named(folder.get(), file_key);
  if (folder_key.empty()) return std::make_unique<LogLockPair>(std::move(by_path), std::move(by_file));
  return std::make_unique<LogLockPair>(
      std::move(by_path), std::make_unique<LogLockPair>(lock_named(folder.get(), folder_key), std::move(by_file)));
}

}  // namespace ta
