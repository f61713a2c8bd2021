// Wine's own cmd.exe and start: a web address goes on to Wine's browser bridge and
// from there to xdg-open, where the fake first on the Linux PATH records it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>

#include "launch_test_support.h"
#include "platform/launch.h"

namespace ta {
namespace {

using namespace std::chrono_literals;

// The browser bridge escapes what an address may not hold; this undoes it.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

TEST(LaunchWineStart, AWebAddressReachesTheDefaultHandlerAsOneArgument) {
  // ctest gives the record folder as a Linux path; under Wine that is on drive Z:.
  const char* linux_record = std::getenv("TA_FAKE_XDG_OPEN_RECORD");
  ASSERT_NE(linux_record, nullptr) << "run through ctest";
  std::string windows_record = std::string("Z:") + linux_record;
  for (char& c : windows_record)
    if (c == '/') c = '\\';
  const std::filesystem::path record(windows_record);
  std::error_code ignored;
  std::filesystem::create_directories(record, ignored);
  test_support::clear_records(record);

  // A folder without a cmd.exe of its own: the system folder's, Wine's, is used.
  test_support::TempFolder bridge;
  const std::string target = "https://example.org/a b&c|d^e<f>g?q=año";
  HandlerLauncher launcher;
  launcher.launch(target, bridge.path() / "ta-bridge.exe", MonotonicClock::now());

  const auto records = test_support::wait_for_records(record, 1, 60s);
  ASSERT_EQ(records.size(), 1u);
  const auto arguments = test_support::split_arguments(records[0]);
  ASSERT_EQ(arguments.size(), 2u) << records[0];
  EXPECT_TRUE(arguments[0].ends_with("/xdg-open")) << arguments[0];
  EXPECT_EQ(percent_decoded(arguments[1]), target) << arguments[1];
  test_support::clear_records(record);
}

}  // namespace
}  // namespace ta
