// What the tests of the real hand-over share: a scratch folder and the records that
// the fake handlers leave, one file per call.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"

namespace ta::testing {

// The finished records in `folder` (files named call-*), waiting up to `timeout` for
// there to be at least `count` of them; in no particular order.
[[nodiscard]] std::vector<std::string> wait_for_records(const std::filesystem::path& folder, std::size_t count,
                                                        std::chrono::milliseconds timeout);

// Removes the records, so that the next wait sees only new ones.
void clear_records(const std::filesystem::path& folder);

// A record of the fake xdg-open split into its argument vector.
[[nodiscard]] std::vector<std::string> split_arguments(const std::string& record);

}  // namespace ta::testing
