// Windows paths are UTF-16 and need not be valid text: such a log still opens, and
// only its display shows U+FFFD.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "bridge/log_follower.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

TEST(WindowsPaths, ALogWhoseNameHoldsAnUnpairedSurrogateStillOpens) {
  test_support::TempFolder folder;
  std::wstring name = L"log-";
  name.push_back(static_cast<wchar_t>(0xD800));
  name += L".txt";
  const std::filesystem::path log = folder.path() / name;
  HANDLE handle = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system cannot store such a name";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(handle, "a\t1\thola\n", 9, &written, nullptr));
  ::CloseHandle(handle);

  LogFollower follower;
  auto lines = poll_new_lines(system_platform(), log, follower);
  ASSERT_TRUE(lines) << lines.error().error.code;
  EXPECT_THAT(lines->to_vector(), ::testing::ElementsAre("a\t1\thola"));
  EXPECT_TRUE(display_text(log).ends_with("log-\xEF\xBF\xBD.txt"));
}

TEST(WindowsPaths, ArgumentsComeFromTheCommandLineSplitByWindowsRules) {
  // Whatever argv says, the arguments are those of the process command line.
  const auto arguments = command_line_arguments(0, nullptr);
  for (const auto& argument : arguments) EXPECT_FALSE(argument.native().starts_with(L"\""));
}

TEST(WindowsPaths, ARelativeLocalAppDataCountsAsUnset) {
  wchar_t saved[32768];
  const DWORD saved_length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 32768);
  const struct {
    const wchar_t* value;
    bool used;
  } cases[] = {
      {L"C:\\Users\\ana\\AppData\\Local", true},
      {L"d:/datos", true},
      {L"\\\\server\\share\\ana", true},
      {L"AppData\\Local", false},
      {L"C:AppData", false},
      {L"\\AppData", false},
      {L"..\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(display_text(c.value));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", c.value));
    const auto folder = system_platform().user_data_folder();
    EXPECT_EQ(folder.has_value(), c.used);
    if (c.used && folder) {
      EXPECT_EQ(folder->native(), c.value);
    }
  }
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_length > 0 ? saved : nullptr);
}

TEST(WindowsPaths, OnlyAFileOnADiskIsALog) {
  test_support::TempFolder folder;
  const auto folder_status = system_platform().file_status(folder.path());
  ASSERT_TRUE(folder_status);
  EXPECT_FALSE(folder_status->regular);
  EXPECT_FALSE(system_platform().open_for_reading(folder.path()));
  // A console is no log, however it is named.
  EXPECT_FALSE(system_platform().open_for_reading(L"CONIN$"));

  const auto log = folder.path() / "ta-speech.log";
  test_support::TestWriter writer(log);
  ASSERT_TRUE(writer.append("abc"));
  const auto status = system_platform().file_status(log);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->size, 3u);
  EXPECT_TRUE(system_platform().open_for_reading(log));
}

TEST(WindowsPaths, TheLockOfABridgeThatEndedWithoutLettingGoIsTakenOver) {
  test_support::TempFolder folder;
  const auto log = folder.path() / "ta-speech.log";
  // A thread that ends while it holds a mutex abandons it, as a crashed bridge does.
  std::thread crashed([&] {
    auto lock = system_platform().log_lock(log);
    ASSERT_EQ(lock->try_take(), LockState::held);
    static_cast<void>(lock.release());
  });
  crashed.join();
  EXPECT_EQ(system_platform().log_lock(log)->try_take(), LockState::held);
}

}  // namespace
}  // namespace ta
