// The real hand-over on Linux: the fake xdg-open records the argument vector it was
// started with and the descriptors it inherited.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/scoped_variable_posix.h"
#include "launch_test_support.h"
#include "platform/launch.h"
#include "platform/platform.h"

namespace ta {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// True when this process has no child at all, not even one that has ended.
bool has_no_children() {
  // waitpid has three outcomes here: 0 while a child still runs, a process ID when one has ended,
  // and -1 with ECHILD when there is none. Only the last counts as true. The call also reaps an
  // ended child that it finds, so a second call after a false result could come out differently.
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class LaunchPosix : public ::testing::Test {
 protected:
  LaunchPosix() : record_variable_("TA_FAKE_XDG_OPEN_RECORD", record_.string()) {}

  // A folder that holds a copy of the fake xdg-open.
  std::filesystem::path folder_with_fake(const std::string& name) {
    const auto folder = scratch_.folder(name);
    // copy_file without options throws when the destination exists, so a folder can take the fake
    // only once.
    std::filesystem::copy_file(fake_, folder / "xdg-open");
    return folder;
  }

  // The fake is looked up relative to the running test binary, so the build must keep the fakes
  // folder beside it.
  const std::filesystem::path fake_ =
      system_platform().executable_path()->parent_path() / "fakes" / "xdg-open" / "xdg-open";
  TempFolder scratch_;
  // The order of these members matters: record_ is made from scratch_, and the constructor reads
  // record_ to set the variable, so both must be declared before record_variable_.
  const std::filesystem::path record_ = scratch_.folder("record");
  test_support::ScopedVariable record_variable_;
};

TEST_F(LaunchPosix, TheTargetArrivesUnchangedAsOneArgument) {
  const auto bridge_folder = folder_with_fake("bridge");
  const test_support::ScopedVariable path("PATH", "/usr/bin:/bin");
  // Apart from the plain ones, these hold characters that a shell would split on, expand or run.
  // They arrive unchanged only if the target is passed as one element of the argument vector, with
  // no shell in between.
  const std::string targets[] = {
      "https://example.org/a b",
      "/home/ana/Juegos/Tarvik 2/MANUAL-USUARIO-ES.html",
      "https://x.org/'single' \"double\"",
      "https://x.org/$HOME/${PATH}",
      "https://x.org/`id`/$(id)",
      "https://x.org/;rm -rf x; &&|| > out < in",
      "https://x.org/*?[a]~\\",
      "https://ejemplo.es/año/日本",
  };
  HandlerLauncher launcher;
  test_support::ManualClock clock;
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    test_support::clear_records(record_);
    launcher.launch(target, bridge_folder / "ta-bridge", clock.next());
    const auto records = test_support::wait_for_records(record_, 1, 10s);
    ASSERT_EQ(records.size(), 1u);
    // The first element also has to match, which shows that the copy in the bridge folder was
    // started and that it got its full path as argv[0].
    EXPECT_THAT(test_support::split_arguments(records[0]), ElementsAre((bridge_folder / "xdg-open").string(), target));
  }
  // Every handler that has ended is reaped: no zombie is left behind.
  EXPECT_TRUE(test_support::all_collected(launcher, 10s));
  EXPECT_TRUE(has_no_children());
}

TEST_F(LaunchPosix, TheOneBesideTheExecutableComesBeforePath) {
  const auto bridge_folder = folder_with_fake("bridge");
  const auto on_path = folder_with_fake("on-path");
  const auto empty = scratch_.folder("empty");
  struct Case {
    const char* name;
    std::filesystem::path executable;
    std::string path;
    std::filesystem::path expected;
  };
  // No ta-bridge file is created in these folders: only the folder part of the path matters. In
  // the second case the search finds nothing beside the executable, passes /nonexistent and the
  // empty folder, and stops at on-path before it gets to /usr/bin.
  const Case cases[] = {
      {"beside first", bridge_folder / "ta-bridge", on_path.string(), bridge_folder / "xdg-open"},
      {"then PATH in order", empty / "ta-bridge",
       "/nonexistent:" + empty.string() + ":" + on_path.string() + ":/usr/bin", on_path / "xdg-open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::clear_records(record_);
    const test_support::ScopedVariable path("PATH", c.path);
    HandlerLauncher launcher;
    launcher.launch("https://example.org/", c.executable, MonotonicClock::now());
    const auto records = test_support::wait_for_records(record_, 1, 10s);
    ASSERT_EQ(records.size(), 1u);
    // Both copies of the fake write into the same record folder, so argv[0] is what tells which of
    // them ran.
    EXPECT_THAT(test_support::split_arguments(records[0]), ElementsAre(c.expected.string(), "https://example.org/"));
  }
}

TEST_F(LaunchPosix, RelativePathEntriesAndAMissingHandlerStartNothing) {
  const auto empty = scratch_.folder("empty");
  // "." and an empty entry would mean the working directory, which holds a fake here.
  const auto working = folder_with_fake("working");
  const auto old_working = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below. The check in
  // between is an EXPECT, which does not return from the test when it fails, so the restoring line
  // is still reached.
  std::filesystem::current_path(working);
  {
    // This splits into ".", an empty entry and a real folder that holds no handler.
    const test_support::ScopedVariable path("PATH", ".::" + empty.string());
    HandlerLauncher launcher;
    test_support::ManualClock clock;
    launcher.launch("https://example.org/", empty / "ta-bridge", clock.next());
    // With no executable path there is no folder beside it to try, which leaves PATH alone.
    launcher.launch("https://example.org/", std::nullopt, clock.next());
    EXPECT_EQ(launcher.running(), 0u);
  }
  std::filesystem::current_path(old_working);
  EXPECT_TRUE(has_no_children());
  // Waiting for one record uses up the whole 500 ms when none comes, which gives a handler started
  // by mistake time to show itself.
  EXPECT_THAT(test_support::wait_for_records(record_, 1, 500ms), IsEmpty());
}

TEST_F(LaunchPosix, ATargetWithANulStartsNothing) {
  const auto bridge_folder = folder_with_fake("bridge");
  HandlerLauncher launcher;
  // All eleven launches get this same time. With four starts allowed in a second, the good target
  // gets through only if the ten refused ones were not counted. The explicit length 17 keeps the
  // NUL, the 16th character, and the "b" after it; without it the view would end at the NUL.
  const auto now = MonotonicClock::now();
  // More refused targets than a second's starts: they cost none of them.
  for (int i = 0; i < 10; ++i)
    launcher.launch(std::string_view("https://x.org/a\0b", 17), bridge_folder / "ta-bridge", now);
  EXPECT_EQ(launcher.running(), 0u);
  launcher.launch("https://example.org/", bridge_folder / "ta-bridge", now);
  const auto records = test_support::wait_for_records(record_, 1, 10s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(test_support::split_arguments(records[0]),
              ElementsAre((bridge_folder / "xdg-open").string(), "https://example.org/"));
  // Asking for two records makes this wait its full time, so a late record from a refused target
  // would be seen.
  EXPECT_EQ(test_support::wait_for_records(record_, 2, 500ms).size(), 1u);
  EXPECT_TRUE(test_support::all_collected(launcher, 10s));
}

TEST_F(LaunchPosix, AFloodStartsAtMostFourASecondAndEightAtOnce) {
  const auto bridge_folder = folder_with_fake("bridge");
  const auto executable = bridge_folder / "ta-bridge";
  // Handlers that stay, as one that becomes the browser does.
  const test_support::ScopedVariable sleep("TA_FAKE_XDG_OPEN_SLEEP", "3");
  HandlerLauncher launcher;
  test_support::ManualClock clock;
  const auto start = clock.now;
  test_support::expect_flood_limits(launcher, executable, start);
  // Nine are asked for although eight are expected: the wait then lasts the full two seconds and a
  // ninth start would show.
  EXPECT_EQ(test_support::wait_for_records(record_, 9, 2s).size(), 8u);
  // Once they have ended, a request starts one again.
  ASSERT_TRUE(test_support::all_collected(launcher, 20s));
  test_support::clear_records(record_);
  // The flood's last requests were at start + 5s, so this one falls in a new second and, with no
  // handler left running, neither limit holds it back.
  launcher.launch("https://example.org/", executable, start + 10s);
  // The sleep variable is still set, so the handler stays long enough to be counted here.
  EXPECT_EQ(launcher.running(), 1u);
  EXPECT_EQ(test_support::wait_for_records(record_, 1, 10s).size(), 1u);
  EXPECT_TRUE(test_support::all_collected(launcher, 20s));
  EXPECT_TRUE(has_no_children());
}

// The descriptors the fake recorded for its one call.
std::vector<int> recorded_descriptors(const std::filesystem::path& folder) {
  std::vector<int> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Names that end in .tmp are skipped, so a file still being written is not read as a short
    // list.
    if (!entry.path().filename().string().starts_with("fds-") || entry.path().extension() == ".tmp") continue;
    std::ifstream file(entry.path());
    for (int fd; file >> fd;) descriptors.push_back(fd);
  }
  // Sorting makes the result independent of the order in which the fake listed them, so that
  // ElementsAre can compare it.
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

TEST_F(LaunchPosix, TheHandlerInheritsOnlyStandardInputOutputAndError) {
  const auto bridge_folder = folder_with_fake("bridge");
  // What a library might leave open without close-on-exec: a file, a socket pair.
  const int file = ::open("/dev/null", O_RDONLY);
  int sockets[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  HandlerLauncher launcher;
  launcher.launch("https://example.org/", bridge_folder / "ta-bridge", MonotonicClock::now());
  // The descriptor file is read as soon as the call record appears, so this relies on the fake
  // having written it by then.
  ASSERT_EQ(test_support::wait_for_records(record_, 1, 10s).size(), 1u);
  // The match is exact: an extra descriptor fails it, and so does a missing standard one.
  EXPECT_THAT(recorded_descriptors(record_), ElementsAre(0, 1, 2));
  ::close(file);
  ::close(sockets[0]);
  ::close(sockets[1]);
  EXPECT_TRUE(test_support::all_collected(launcher, 10s));
}

}  // namespace
}  // namespace ta
