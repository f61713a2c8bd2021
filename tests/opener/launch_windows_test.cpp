// The real hand-over on Windows: a fake cmd.exe beside the executable records the
// command line that CreateProcessW gave it.
#include <windows.h>

#include <gtest/gtest.h>

#include "launch_test_support.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace ta {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

std::string utf8(const std::wstring& text) {
  return utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

class LaunchWindows : public ::testing::Test {
 protected:
  LaunchWindows() {
    std::filesystem::copy_file(system_platform().executable_path()->parent_path() / "fakes" / "cmd" / "cmd.exe",
                               bridge_folder_ / "cmd.exe");
    ::SetEnvironmentVariableW(L"TA_FAKE_CMD_RECORD", record_.c_str());
  }
  ~LaunchWindows() override { ::SetEnvironmentVariableW(L"TA_FAKE_CMD_RECORD", nullptr); }

  // The command line that the fake must have been given for `target`.
  std::string expected_line(const std::string& target) const {
    std::string line = "\"";
    line.append(utf8((bridge_folder_ / "cmd.exe").native()));
    line.append("\" /C start \"\" \"").append(target).append("\"");
    return line;
  }

  TempFolder scratch_;
  const std::filesystem::path bridge_folder_ = scratch_.folder("bridge");
  const std::filesystem::path record_ = scratch_.folder("record");
  const std::filesystem::path executable_ = bridge_folder_ / "ta-bridge.exe";
};

TEST_F(LaunchWindows, TheCommandInterpreterGetsTheComposedLine) {
  const std::string targets[] = {
      "https://example.org/a b",
      "https://x.org/?a=1&b=2|more^x<y>z",
      "https://x.org/(a)!b,c;d=e",
      "C:\\Juegos\\Año 2\\MANUAL-USUARIO-ES.html",
      "https://x.org/日本/\U0001F600",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    testing::clear_records(record_);
    launch_in_browser(target, executable_);
    const auto records = testing::wait_for_records(record_, 1, 20s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], expected_line(target));
  }
}

TEST_F(LaunchWindows, ATargetThatCouldLeaveItsQuotesIsNeverStarted) {
  for (const std::string_view target :
       {std::string_view("https://x.org/\"&calc"), std::string_view("https://x.org/\r\n"),
        std::string_view("https://x.org/\0&calc", 20)}) {
    launch_in_browser(target, executable_);
  }
  // The fake is slow to start under Wine: a good target after the refused ones shows
  // when they would have arrived, and it alone does.
  launch_in_browser("https://example.org/", executable_);
  const auto records = testing::wait_for_records(record_, 1, 20s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], expected_line("https://example.org/"));
  EXPECT_EQ(testing::wait_for_records(record_, 2, 1s).size(), 1u);
}

}  // namespace
}  // namespace ta
