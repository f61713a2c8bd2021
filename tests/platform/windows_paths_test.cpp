// Windows paths are UTF-16 and need not be valid text: such a log still opens, and
// only its display shows U+FFFD.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/log_follower.h"
#include "platform/platform.h"
#include "test_writer.h"

namespace ta {
namespace {

TEST(WindowsPaths, ALogWhoseNameHoldsAnUnpairedSurrogateStillOpens) {
  testing::TempFolder folder;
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

}  // namespace
}  // namespace ta
