// What the bridge finds at a path on Linux: only a plain file is ever read, the
// user's folders come from settings that are absolute and free of NUL, and the lock
// of a log lives only in a folder of the user's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "bridge/default_log.h"
#include "fakes/other_bridge.h"
#include "fakes/scoped_variable_posix.h"
#include "fakes/temp_folder.h"
#include "platform/child_process.h"
#include "platform/platform.h"

namespace ta {
namespace {

TEST(PosixFileKinds, OnlyAPlainFileIsOpenedAndNothingWaitsForAWriter) {
  test_support::TempFolder folder;
  const auto fifo = folder.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  for (const std::filesystem::path& path : {fifo, folder.path(), std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    const auto status = system_platform().file_status(path);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->regular);
    EXPECT_FALSE(system_platform().open_for_reading(path)) << "only a plain file is opened";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "an open waited for a writer";

  const auto plain = folder.path() / "plain.log";
  std::ofstream(plain) << "abc";
  const auto status = system_platform().file_status(plain);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->size, 3u);
  EXPECT_TRUE(system_platform().open_for_reading(plain));
}

class PosixDefaultLogTest : public ::testing::Test {
 protected:
  std::filesystem::path default_log() { return default_log_path(system_platform()); }
  void user_dirs(const std::string& text) {
    std::filesystem::create_directories(config);
    std::ofstream(config / "user-dirs.dirs", std::ios::binary) << text;
  }

  test_support::TempFolder folder;
  std::filesystem::path home = folder.folder("home");
  std::filesystem::path config = home / ".config";
  std::filesystem::path fallback = home / "Documents" / "Tarvik" / "ta-speech.log";
  test_support::ScopedVariable home_env{"HOME", home.string()};
  test_support::ScopedVariable config_env{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(PosixDefaultLogTest, UserDirsThatIsNoPlainSmallFileIsNotRead) {
  std::filesystem::create_directories(config);
  const auto file = config / "user-dirs.dirs";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(default_log(), fallback) << "a FIFO";
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_EQ(default_log(), fallback) << "endless";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::filesystem::remove(file);
  // Over 64 KiB is not that file, even when it ends with a good value; at 64 KiB it is.
  const std::string line = "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  const auto padding = [&](std::size_t size) { return std::string(size - 1, '#') + "\n"; };
  user_dirs(padding(64 * 1024 - line.size() + 1) + line);
  EXPECT_EQ(default_log(), fallback) << "one byte over";
  user_dirs(padding(64 * 1024 - line.size()) + line);
  EXPECT_EQ(default_log(), home / "Docs" / "Tarvik" / "ta-speech.log") << "at the limit";
}

TEST_F(PosixDefaultLogTest, ANulInTheValueOrARelativeConfigFolderCountsAsUnset) {
  user_dirs(std::string("XDG_DOCUMENTS_DIR=\"$HOME/Do\0cs\"\n", 32));
  EXPECT_EQ(default_log(), fallback);

  // A relative XDG_CONFIG_HOME is not looked for in the working folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  std::filesystem::create_directories(folder.path() / "rel");
  std::ofstream(folder.path() / "rel" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/planted\"\n";
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Mine\"\n");
  {
    test_support::ScopedVariable relative("XDG_CONFIG_HOME", "rel");
    EXPECT_EQ(default_log(), home / "Mine" / "Tarvik" / "ta-speech.log");
  }
  {
    test_support::ScopedVariable absolute("XDG_CONFIG_HOME", (folder.path() / "rel").string());
    EXPECT_EQ(default_log(), std::filesystem::path("/planted/Tarvik/ta-speech.log"));
  }
  std::filesystem::current_path(previous);
}

TEST(PosixLogLock, InAFolderOfTheUsersOwnAndNeverWithout) {
  test_support::TempFolder folder;
  const auto log = folder.path() / "ta-speech.log";
  const auto runtime = folder.folder("run");
  ::chmod(runtime.c_str(), 0700);
  // The bridge's own folder, where the lock goes when the runtime folder will not do.
  const auto own = std::filesystem::path("/tmp") / ("ta-bridge-" + std::to_string(::geteuid()));
  const auto lock_files = [](const std::filesystem::path& where) {
    std::error_code error;
    return std::distance(std::filesystem::directory_iterator(where, error), std::filesystem::directory_iterator());
  };
  const auto state = [&](std::optional<std::string> value) {
    test_support::ScopedVariable env("XDG_RUNTIME_DIR", std::move(value));
    return system_platform().log_lock(log)->try_take();
  };
  EXPECT_EQ(state(runtime.string()), LockState::held);
  struct stat info {};
  ASSERT_EQ(::stat((runtime / "ta-bridge").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The lock of the log's path and the one of its folder: the log itself is not there.
  EXPECT_EQ(lock_files(runtime / "ta-bridge"), 2);

  const auto falls_back = [&](std::optional<std::string> value, const char* why) {
    SCOPED_TRACE(why);
    std::error_code error;
    std::filesystem::remove_all(runtime / "ta-bridge", error);
    ::mkdir((runtime / "ta-bridge").c_str(), 0700);
    EXPECT_EQ(state(std::move(value)), LockState::held);
    EXPECT_EQ(lock_files(runtime / "ta-bridge"), 0) << "nothing in a folder that is not private";
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  };
  falls_back(std::nullopt, "unset");
  falls_back("run", "relative");
  ::chmod(runtime.c_str(), 0777);
  falls_back(runtime.string(), "others may write the folder it is in");
  ::chmod(runtime.c_str(), 0700);
  ::chmod((runtime / "ta-bridge").c_str(), 0770);
  EXPECT_EQ(state(runtime.string()), LockState::held) << "others may write its own folder";
  EXPECT_EQ(lock_files(runtime / "ta-bridge"), 0);
  std::filesystem::remove_all(runtime / "ta-bridge");
  ASSERT_EQ(::mkdir(folder.folder("elsewhere").c_str(), 0700) == 0 || errno == EEXIST, true);
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", runtime / "ta-bridge");
  EXPECT_EQ(state(runtime.string()), LockState::held) << "a link to another folder";
  EXPECT_EQ(lock_files(folder.path() / "elsewhere"), 0) << "never followed";
}

using test_support::other_bridge_tries;

TEST(PosixLogLock, ADotDotAfterALinkedFolderIsTheFolderAboveWhereTheLinkLeads) {
  // The system takes "link/.." as the folder above the link's target, not as the folder
  // the link is in: the lock must name the log the path opens, before the log exists.
  test_support::TempFolder folder;
  const auto runtime = folder.folder("run");
  ::chmod(runtime.c_str(), 0700);
  test_support::ScopedVariable env("XDG_RUNTIME_DIR", runtime.string());
  const auto target = folder.folder("game") / "Tarvik";
  std::filesystem::create_directories(target);
  std::filesystem::create_directory_symlink(target, folder.path() / "link");
  const auto through_link = folder.path() / "link" / ".." / "ta-speech.log";
  const auto real = folder.path() / "game" / "ta-speech.log";
  const auto beside_link = folder.path() / "ta-speech.log";
  auto first = system_platform().log_lock(real);
  ASSERT_EQ(first->try_take(), LockState::held);
  EXPECT_EQ(other_bridge_tries(through_link), LockState::busy) << "the same log";
  first.reset();
  auto beside = system_platform().log_lock(beside_link);
  ASSERT_EQ(beside->try_take(), LockState::held);
  EXPECT_EQ(other_bridge_tries(through_link), LockState::held) << "another log";
}

TEST(PosixLogLock, ALinkToADriveNotMountedYetNamesTheLockItWillNameOnceMounted) {
  // Documents linked to a USB drive or a network share that is not there yet: a bridge
  // started then, and one started once the drive is there, follow the same log.
  test_support::TempFolder folder;
  const auto runtime = folder.folder("run");
  ::chmod(runtime.c_str(), 0700);
  test_support::ScopedVariable env("XDG_RUNTIME_DIR", runtime.string());
  const auto drive = folder.path() / "media" / "usb";
  std::filesystem::create_directory_symlink(drive / "Documents", folder.path() / "Documents");
  const auto log = folder.path() / "Documents" / "Tarvik" / "ta-speech.log";
  auto first = system_platform().log_lock(log);
  ASSERT_EQ(first->try_take(), LockState::held);
  std::filesystem::create_directories(drive / "Documents" / "Tarvik");
  EXPECT_EQ(other_bridge_tries(log), LockState::busy) << "the drive there";
  std::ofstream(log) << "x\n";
  EXPECT_EQ(other_bridge_tries(log), LockState::busy) << "the log made";
}

TEST(PosixLogLock, SomethingElseInTheLockFilesPlaceIsToldApart) {
  test_support::TempFolder folder;
  const auto log = folder.path() / "ta-speech.log";
  const auto runtime = folder.folder("run");
  ::chmod(runtime.c_str(), 0700);
  test_support::ScopedVariable env("XDG_RUNTIME_DIR", runtime.string());
  ASSERT_EQ(system_platform().log_lock(log)->try_take(), LockState::held);
  // Every lock file there is this log's (its path's or its folder's); whatever takes the
  // place of one has its name.
  const auto lock_file = std::filesystem::directory_iterator(runtime / "ta-bridge")->path();
  const auto other = folder.path() / "other";
  std::ofstream(other).put('x');
  const struct {
    const char* label;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(lock_file); }},
      {"a link", [&] { std::filesystem::create_symlink(other, lock_file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(lock_file);
    c.make();
    EXPECT_EQ(system_platform().log_lock(log)->try_take(), LockState::name_taken);
  }
  std::filesystem::remove_all(lock_file);
  EXPECT_EQ(system_platform().log_lock(log)->try_take(), LockState::held);
}

TEST(PosixProgramSearch, ACommandIsItsOwnPathOrTheFirstExecutableOfThatNameInAnAbsoluteFolderOfPath) {
  test_support::TempFolder folder;
  const auto make = [&](const std::string& where, const std::string& name, std::filesystem::perms perms) {
    const auto path = folder.folder(where) / name;
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, perms);
    return path.string();
  };
  const auto owner = std::filesystem::perms::owner_all;
  const auto readable = std::filesystem::perms::owner_read;
  const std::string first = make("first", "daemon", owner);
  const std::string second = make("second", "daemon", owner);
  make("first", "plain", readable);
  const std::string later = make("second", "plain", owner);
  make("relative", "only-here", owner);
  // A relative folder of PATH is never searched: it would name a folder of whoever
  // started the bridge from where.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const test_support::ScopedVariable path(
      "PATH", "relative:" + folder.path().string() + "/first:" + folder.path().string() + "/second");
  const struct {
    std::string command;
    std::optional<std::string> found;
  } cases[] = {
      {"daemon", first},
      {"plain", later},
      {"only-here", std::nullopt},
      {second, second},
      {folder.path().string() + "/first/plain", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(find_program(c.command), c.found);
  }
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace ta
