// The operating system as the bridge sees it: files, folders, time, the console
// and starting the default handler. One implementation per platform; the rest of
// the bridge is plain C++ that a test drives with a fake of this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace ta {

// An operating system error code: errno on POSIX, GetLastError() on Windows.
struct SystemError {
  std::int64_t code = 0;
  friend bool operator==(const SystemError&, const SystemError&) = default;
};

using MonotonicClock = std::chrono::steady_clock;

// Which file a path leads to, whatever it is called: two paths with the same identity
// are the same file, and a file put in another's place has another identity. The device
// and inode on POSIX, the volume serial and file index on Windows. A file system may
// give a deleted file's inode number to the next file made: on Linux the file's birth
// time tells the two apart, where the kernel and the file system give it (0 where they
// do not, and then the two look the same). Windows makes a new file index for a new file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t born = 0;  // nanoseconds since the epoch; 0 when unknown
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the file system says of a path, asked without opening the file.
struct FileStatus {
  std::uint64_t size = 0;
  // A plain file: not a folder, FIFO, socket or device, which the bridge never reads.
  bool regular = false;
  // Known only where the path's metadata tells it without opening the file (POSIX).
  std::optional<FileIdentity> identity;
};

// A file opened for reading for the duration of one poll.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The current size in bytes.
  [[nodiscard]] virtual std::expected<std::uint64_t, SystemError> size() = 0;
  // Moves the read position to `offset` bytes from the beginning.
  [[nodiscard]] virtual std::expected<void, SystemError> seek(std::uint64_t offset) = 0;
  // Reads at the current position and advances it. 0 bytes means end of file.
  [[nodiscard]] virtual std::expected<std::size_t, SystemError> read(std::span<char> buffer) = 0;
  // Which file this is, as of its opening or the last size(); none when it cannot be told.
  [[nodiscard]] virtual std::optional<FileIdentity> identity() { return std::nullopt; }
};

enum class LockState {
  held,         // this bridge holds it for as long as the lock object lives
  busy,         // another bridge holds it
  unavailable,  // there is no private place for it: run without
  name_taken,   // something that is no lock of ours has its name: run without
};

// One bridge per log: a lock named after the file the log is, not after its spelling.
// Links, hard links and aliases of one log name one lock (see the developer guide).
// At most one bridge holds it. The system frees it when that bridge ends, however.
class LogLock {
 public:
  virtual ~LogLock() = default;
  // Tries to take the lock without waiting. Once held, it stays held.
  [[nodiscard]] virtual LockState try_take() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing plain file for reading. Never creates it, and shares it so that
  // another process may keep appending to, truncating, renaming or deleting it. Anything
  // else at `path` (a folder, FIFO, socket or device) fails without ever waiting for, or
  // standing in the way of, whoever is at its other end.
  [[nodiscard]] virtual std::expected<std::unique_ptr<ReadableFile>, SystemError> open_for_reading(
      const std::filesystem::path& path) = 0;
  // The size and kind of what is at `path`, links followed. Never opens the file, so
  // no handle is in the way of a writer who replaces or deletes it.
  [[nodiscard]] virtual std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) = 0;
  // True when a file or folder exists at `path`; false also when its metadata cannot be read.
  [[nodiscard]] virtual bool path_exists(const std::filesystem::path& path) = 0;

  // The lock of the log at `path`, not yet taken. Never null. The folder's and the
  // file's identities are read here, once: a bind mount of a folder made later, or a hard
  // link made to a log that did not exist yet, is not seen. A
  // platform without locks (a test's wrapper) lets every bridge run without one.
  [[nodiscard]] virtual std::unique_ptr<LogLock> log_lock(const std::filesystem::path& path);

  // The user's Documents folder, when the system can say where it is: the Documents
  // known folder on Windows, not verified; on Linux XDG_DOCUMENTS_DIR of user-dirs.dirs,
  // else $HOME/Documents. It need not exist yet (a late network or USB drive).
  [[nodiscard]] virtual std::optional<std::filesystem::path> documents_folder() = 0;
  // The full path of the running executable, when it can be had.
  [[nodiscard]] virtual std::optional<std::filesystem::path> executable_path() = 0;
  // The per-user application data folder (LOCALAPPDATA on Windows, the XDG data
  // home on Linux), when it is set, absolute and valid text.
  [[nodiscard]] virtual std::optional<std::filesystem::path> user_data_folder() = 0;
  // The system-wide data folders, searched after the per-user one, in order: the
  // absolute entries of XDG_DATA_DIRS on Linux (/usr/local/share and /usr/share when it
  // is unset or empty). None on Windows, and none unless a platform overrides this.
  [[nodiscard]] virtual std::vector<std::filesystem::path> shared_data_folders() { return {}; }

  [[nodiscard]] virtual MonotonicClock::time_point now() = 0;
  // The pause at the end of every pass of the main loop: a precise 15 ms. Before it, the
  // default handlers started earlier that have ended are reaped (no zombie, no handle
  // left open), without waiting for one that still runs.
  virtual void pause_and_reap() = 0;

  // Writes one line (the text plus a line feed) to standard output and passes it on
  // at once. Dropped silently when there is no standard output.
  virtual void write_console_line(std::string_view text) = 0;

  // Hands `target` (a web address or a document's full path, valid UTF-8) to the
  // user's default handler without waiting for it. Failures are dropped.
  virtual void launch_in_browser(std::string_view target) = 0;
};

inline std::unique_ptr<LogLock> Platform::log_lock(const std::filesystem::path&) {
  struct NoLock final : LogLock {
    LockState try_take() override { return LockState::unavailable; }
  };
  return std::make_unique<NoLock>();
}

// The real operating system. Lives for the whole process.
[[nodiscard]] Platform& system_platform();

// Process-wide preparation done once at start-up, before anything else.
void prepare_process();

// The program's arguments after its name, in the platform's native path form.
// On Windows they come from the process command line, whatever argv holds.
[[nodiscard]] std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv);

}  // namespace ta
