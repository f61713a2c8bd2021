// The real hand-over on Linux: the fake xdg-open records the argument vector it was
// started with.
#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launch_test_support.h"
#include "platform/launch.h"
#include "platform/platform.h"

namespace ta {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempFolder;

// Puts an environment variable in place for one test and gives the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// True when this process has no child at all, not even one that has ended.
bool has_no_children() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class LaunchPosix : public ::testing::Test {
 protected:
  LaunchPosix() : record_variable_("TA_FAKE_XDG_OPEN_RECORD", record_.string()) {}

  // A folder that holds a copy of the fake xdg-open.
  std::filesystem::path folder_with_fake(const std::string& name) {
    const auto folder = scratch_.folder(name);
    std::filesystem::copy_file(fake_, folder / "xdg-open");
    return folder;
  }

  const std::filesystem::path fake_ = system_platform().executable_path()->parent_path() / "fakes" / "xdg-open" / "xdg-open";
  TempFolder scratch_;
  const std::filesystem::path record_ = scratch_.folder("record");
  ScopedVariable record_variable_;
};

TEST_F(LaunchPosix, TheTargetArrivesUnchangedAsOneArgument) {
  const auto bridge_folder = folder_with_fake("bridge");
  const ScopedVariable path("PATH", "/usr/bin:/bin");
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
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    testing::clear_records(record_);
    launch_in_browser(target, bridge_folder / "ta-bridge");
    // Nothing to reap once the call has returned, whatever the handler still does.
    EXPECT_TRUE(has_no_children());
    const auto records = testing::wait_for_records(record_, 1, 10s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(testing::split_arguments(records[0]), ElementsAre((bridge_folder / "xdg-open").string(), target));
  }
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
  const Case cases[] = {
      {"beside first", bridge_folder / "ta-bridge", on_path.string(), bridge_folder / "xdg-open"},
      {"then PATH in order", empty / "ta-bridge", "/nonexistent:" + empty.string() + ":" + on_path.string() + ":/usr/bin",
       on_path / "xdg-open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_records(record_);
    const ScopedVariable path("PATH", c.path);
    launch_in_browser("https://example.org/", c.executable);
    const auto records = testing::wait_for_records(record_, 1, 10s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(testing::split_arguments(records[0]), ElementsAre(c.expected.string(), "https://example.org/"));
  }
}

TEST_F(LaunchPosix, RelativePathEntriesAndAMissingHandlerStartNothing) {
  const auto empty = scratch_.folder("empty");
  // "." and an empty entry would mean the working directory, which holds a fake here.
  const auto working = folder_with_fake("working");
  const auto old_working = std::filesystem::current_path();
  std::filesystem::current_path(working);
  {
    const ScopedVariable path("PATH", ".::" + empty.string());
    launch_in_browser("https://example.org/", empty / "ta-bridge");
    launch_in_browser("https://example.org/", std::nullopt);
  }
  std::filesystem::current_path(old_working);
  EXPECT_TRUE(has_no_children());
  EXPECT_THAT(testing::wait_for_records(record_, 1, 500ms), IsEmpty());
}

}  // namespace
}  // namespace ta
