// What the tests of the real hand-over share: a scratch folder and the records that
// the fake handlers leave, one file per call.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"
#include "platform/launch.h"
#include "platform/platform.h"

namespace ta::test_support {

// The finished records in `folder` (files named call-*), waiting up to `timeout` for
// there to be at least `count` of them; in no particular order.
[[nodiscard]] std::vector<std::string> wait_for_records(const std::filesystem::path& folder, std::size_t count,
                                                        std::chrono::milliseconds timeout);

// Removes the records, so that the next wait sees only new ones.
void clear_records(const std::filesystem::path& folder);

// A clock for the launcher that a test moves by hand; each start a second apart
// unless the test says otherwise, so that the limit on starts never comes into it.
struct ManualClock {
  MonotonicClock::time_point now = MonotonicClock::time_point{} + std::chrono::hours(1);
  MonotonicClock::time_point next() { return now += std::chrono::seconds(1); }
};

// Floods `launcher` (whose handlers stay running a few seconds) at four moments from
// `start` and checks the limits: four starts in one second, never more than eight
// running. The handlers then still run.
void expect_flood_limits(HandlerLauncher& launcher, const std::filesystem::path& executable,
                         MonotonicClock::time_point start);

// Collects the launcher's handlers until none runs any more, for at most `timeout`.
[[nodiscard]] bool all_collected(HandlerLauncher& launcher, std::chrono::milliseconds timeout);

// A record of the fake xdg-open split into its argument vector.
[[nodiscard]] std::vector<std::string> split_arguments(const std::string& record);

}  // namespace ta::test_support
