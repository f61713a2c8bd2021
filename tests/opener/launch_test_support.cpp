/*
 * Watches handlers from outside: they run as processes of their own, so the tests learn what
 * happened from the files these leave and from the launcher's count of running handlers. Both
 * waits poll every 10 ms against the steady clock, in real time, while the launcher's limits are
 * tested with times passed in by the caller. A test clears the folder, launches, waits for records
 * and then splits or compares them. A wait that runs out does not fail by itself; the caller has
 * to check the result.
 */
#include "launch_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace ta::test_support {

namespace {

std::vector<std::string> read_records(const std::filesystem::path& folder) {
  std::vector<std::string> records;
  std::error_code error;
  // With the error code, a folder that cannot be opened yields no records instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("call-") || name.ends_with(".tmp")) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    // The stream is binary and copied whole, so NUL bytes survive. An empty file still adds an
    // empty record.
    text << file.rdbuf();
    records.push_back(text.str());
  }
  return records;
}

}  // namespace

std::vector<std::string> wait_for_records(const std::filesystem::path& folder, std::size_t count,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto records = read_records(folder);
    // The folder is read before the deadline is checked, so even a zero timeout looks once. The
    // result may hold fewer records than asked for, or more.
    if (records.size() >= count || std::chrono::steady_clock::now() >= deadline) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void clear_records(const std::filesystem::path& folder) {
  std::error_code error;
  // Everything in the folder goes, not just call-* files, so descriptor and handle records of an
  // earlier call cannot be mistaken for new ones.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

std::vector<std::string> split_arguments(const std::string& record) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < record.size()) {
    const std::size_t end = record.find('\0', start);
    if (end == std::string::npos) {
      // Each argument must end in a NUL: "a\0b\0" gives "a" and "b", but "a\0b" gives "a" and
      // "b<no NUL>", which no expected argument matches. Empty arguments are kept, so "\0" gives
      // one empty string.
      arguments.push_back(record.substr(start) + "<no NUL>");
      break;
    }
    arguments.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

void expect_flood_limits(HandlerLauncher& launcher, const std::filesystem::path& executable,
                         MonotonicClock::time_point start) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 20; ++i) launcher.launch("https://example.org/", executable, start);
  // These counts hold only while the handlers started so far are alive, so they must outlast this
  // whole function.
  EXPECT_EQ(launcher.running(), 4u);
  // The second is counted on the clock the launcher is given, whole.
  launcher.launch("https://example.org/", executable, start + 999ms);
  EXPECT_EQ(launcher.running(), 4u);
  for (int i = 0; i < 20; ++i) launcher.launch("https://example.org/", executable, start + 1s);
  // A full second after the first four, another four may start: 4 + 4 = 8 of the 20 requests.
  EXPECT_EQ(launcher.running(), 8u);
  // A new second, but eight still run.
  for (int i = 0; i < 20; ++i) launcher.launch("https://example.org/", executable, start + 5s);
  EXPECT_EQ(launcher.running(), 8u);
}

bool all_collected(HandlerLauncher& launcher, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Collecting comes before the count is read, so handlers that have just ended are not counted
    // as running.
    launcher.collect_finished();
    if (launcher.running() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ta::test_support
