// An operating system in memory: files, folders, a clock that moves only when told,
// a console that keeps its lines, and a browser that records what it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ta::test_support {

class FakePlatform : public Platform {
 public:
  struct File {
    std::string content;
    // Failures to inject, by step; 0 means none.
    std::int64_t open_error = 0;
    std::int64_t size_error = 0;
    std::int64_t seek_error = 0;
    std::int64_t read_error = 0;
    // Called after each read, so a test can play the writer while a poll is reading.
    std::function<void(std::string& content)> after_read;
    // The largest read that is served at once.
    std::size_t read_limit = SIZE_MAX;
    // False for what is not a plain file (a FIFO, a device).
    bool regular = true;
    // A size to report instead of the content's (a sparse file of many gigabytes).
    std::optional<std::uint64_t> reported_size;
    // Which file this is (a new number for a file put in this one's place); 0 tells none.
    std::uint64_t inode = 0;
    // When the file was made, as a file system that tells it gives it; 0 tells none.
    std::uint64_t born = 0;
    // Whether the status by path tells the identity (POSIX), or only an open file does
    // (Windows).
    bool identity_in_status = true;
  };

  std::map<std::filesystem::path, File> files;
  std::set<std::filesystem::path> folders;
  // The user's Documents folder; none unless a test sets one.
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/ta/ta-bridge");
  std::optional<std::filesystem::path> user_data;
  std::vector<std::filesystem::path> shared_data;
  MonotonicClock::time_point clock{};
  // How far the clock moves at each pause.
  MonotonicClock::duration pause_step = std::chrono::milliseconds(15);
  std::vector<std::string> console;
  std::vector<std::string> launched;
  // What the log locks answer, one per try; once used up, they are held.
  std::vector<LockState> lock_answers;
  // The paths whose locks were asked for, and how many of them live.
  std::vector<std::filesystem::path> locked_paths;
  int live_locks = 0;
  // Called after each console line, so a test can play a writer who waits for one.
  std::function<void(std::string_view line)> after_console_line;
  int opens = 0;
  int statuses = 0;
  int reads = 0;

  std::expected<std::unique_ptr<ReadableFile>, SystemError> open_for_reading(
      const std::filesystem::path& path) override;
  std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) override;
  bool path_exists(const std::filesystem::path& path) override;
  std::unique_ptr<LogLock> log_lock(const std::filesystem::path& path) override;
  std::optional<std::filesystem::path> documents_folder() override { return documents; }
  std::optional<std::filesystem::path> executable_path() override { return executable; }
  std::optional<std::filesystem::path> user_data_folder() override { return user_data; }
  std::vector<std::filesystem::path> shared_data_folders() override { return shared_data; }
  MonotonicClock::time_point now() override { return clock; }
  void pause_and_reap() override { clock += pause_step; }
  void write_console_line(std::string_view text) override {
    console.emplace_back(text);
    if (after_console_line) after_console_line(text);
  }
  void launch_in_browser(std::string_view target) override { launched.emplace_back(target); }
};

// The errno-like code that a missing file gives in the fake.
inline constexpr std::int64_t FAKE_NOT_FOUND = 2;

}  // namespace ta::test_support
