// The real hand-over on Windows: a fake cmd.exe beside the executable records the
// command line that CreateProcessW gave it and what it inherited.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "launch_test_support.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace ta {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

std::string utf8(const std::wstring& text) {
  return utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// An inheritable handle on `file`, named to the fake cmd.exe, which writes "leaked"
// through it when it has inherited it.
HANDLE inheritable_leak_probe(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE leak = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              CREATE_ALWAYS, 0, nullptr);
  if (leak != INVALID_HANDLE_VALUE) {
    ::SetEnvironmentVariableW(L"TA_FAKE_CMD_LEAK_PROBE", std::to_wstring(reinterpret_cast<ULONG_PTR>(leak)).c_str());
  }
  return leak;
}

class LaunchWindows : public ::testing::Test {
 protected:
  LaunchWindows() {
    std::filesystem::copy_file(system_platform().executable_path()->parent_path() / "fakes" / "cmd" / "cmd.exe",
                               bridge_folder_ / "cmd.exe");
    ::SetEnvironmentVariableW(L"TA_FAKE_CMD_RECORD", record_.c_str());
  }
  ~LaunchWindows() override {
    ::SetEnvironmentVariableW(L"TA_FAKE_CMD_RECORD", nullptr);
    ::SetEnvironmentVariableW(L"TA_FAKE_CMD_SLEEP_MS", nullptr);
    ::SetEnvironmentVariableW(L"TA_FAKE_CMD_LEAK_PROBE", nullptr);
  }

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
  HandlerLauncher launcher_;
  test_support::ManualClock clock_;
};

TEST_F(LaunchWindows, TheCommandInterpreterGetsTheComposedLine) {
  const std::string targets[] = {
      "https://example.org/a b",       "https://x.org/?a=1&b=2|more^x<y>z",
      "https://x.org/(a)!b,c;d=e",     "C:\\Juegos\\Año 2\\MANUAL-USUARIO-ES.html",
      "https://x.org/日本/\U0001F600",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    test_support::clear_records(record_);
    launcher_.launch(target, executable_, clock_.next());
    const auto records = test_support::wait_for_records(record_, 1, 20s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], expected_line(target));
  }
}

TEST_F(LaunchWindows, ATargetThatCouldLeaveItsQuotesIsNeverStarted) {
  for (const std::string_view target :
       {std::string_view("https://x.org/\"&calc"), std::string_view("https://x.org/\r\n"),
        std::string_view("https://x.org/\0&calc", 20)}) {
    // Refused at once, so they cost none of the second's starts.
    for (int i = 0; i < 4; ++i) launcher_.launch(target, executable_, clock_.now);
  }
  EXPECT_EQ(launcher_.running(), 0u);
  // The fake is slow to start under Wine: a good target after the refused ones shows
  // when they would have arrived, and it alone does.
  launcher_.launch("https://example.org/", executable_, clock_.now);
  const auto records = test_support::wait_for_records(record_, 1, 20s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], expected_line("https://example.org/"));
  EXPECT_EQ(test_support::wait_for_records(record_, 2, 1s).size(), 1u);
}

TEST_F(LaunchWindows, AFloodStartsAtMostFourASecondAndEightAtOnce) {
  // Interpreters that stay a while: the handles kept for them show which still run.
  ::SetEnvironmentVariableW(L"TA_FAKE_CMD_SLEEP_MS", L"4000");
  const auto start = clock_.now;
  test_support::expect_flood_limits(launcher_, executable_, start);
  EXPECT_EQ(test_support::wait_for_records(record_, 9, 20s).size(), 8u);
  // Each handle is let go once its process has ended, and then one starts again.
  ASSERT_TRUE(test_support::all_collected(launcher_, 30s));
  ::SetEnvironmentVariableW(L"TA_FAKE_CMD_SLEEP_MS", nullptr);
  test_support::clear_records(record_);
  launcher_.launch("https://example.org/", executable_, start + 10s);
  EXPECT_EQ(launcher_.running(), 1u);
  EXPECT_EQ(test_support::wait_for_records(record_, 1, 20s).size(), 1u);
  EXPECT_TRUE(test_support::all_collected(launcher_, 20s));
}

TEST_F(LaunchWindows, TheInterpreterInheritsOnlyTheStandardHandles) {
  // An inheritable handle that something in the bridge's process might hold.
  const auto leak_file = scratch_.path() / "leak";
  HANDLE leak = inheritable_leak_probe(leak_file);
  ASSERT_NE(leak, INVALID_HANDLE_VALUE);
  launcher_.launch("https://example.org/", executable_, clock_.next());
  ASSERT_EQ(test_support::wait_for_records(record_, 1, 20s).size(), 1u);
  ::CloseHandle(leak);
  EXPECT_EQ(file_text(leak_file), "");

  // The standard handles that the test has are the interpreter's too.
  std::string expected;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = ::GetStdHandle(which);
    expected += (handle != nullptr && handle != INVALID_HANDLE_VALUE) ? '1' : '0';
  }
  std::string standard;
  for (const auto& entry : std::filesystem::directory_iterator(record_)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("std-") && !name.ends_with(".tmp")) standard = file_text(entry.path());
  }
  EXPECT_EQ(standard, expected);
  EXPECT_TRUE(test_support::all_collected(launcher_, 20s));
}

TEST_F(LaunchWindows, WithoutStandardHandlesTheInterpreterStillStarts) {
  // A bridge started without standard handles has nothing to hand on: the interpreter
  // is started with inheritance off, and nothing leaks either.
  const auto leak_file = scratch_.path() / "leak";
  HANDLE leak = inheritable_leak_probe(leak_file);
  ASSERT_NE(leak, INVALID_HANDLE_VALUE);
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = ::GetStdHandle(kinds[i]);
    ::SetStdHandle(kinds[i], nullptr);
  }
  launcher_.launch("https://example.org/", executable_, clock_.next());
  for (int i = 0; i < 3; ++i) ::SetStdHandle(kinds[i], saved[i]);
  const auto records = test_support::wait_for_records(record_, 1, 20s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], expected_line("https://example.org/"));
  ::CloseHandle(leak);
  EXPECT_EQ(file_text(leak_file), "");
  EXPECT_TRUE(test_support::all_collected(launcher_, 20s));
}

}  // namespace
}  // namespace ta
