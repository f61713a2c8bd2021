// What the tests of the real hand-over share: a scratch folder and the records that
// the fake handlers leave, one file per call.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ta::testing {

// A fresh folder for one test, removed with it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A new, empty subfolder.
  [[nodiscard]] std::filesystem::path folder(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The finished records in `folder` (files named call-*), waiting up to `timeout` for
// there to be at least `count` of them; in no particular order.
[[nodiscard]] std::vector<std::string> wait_for_records(const std::filesystem::path& folder, std::size_t count,
                                                        std::chrono::milliseconds timeout);

// Removes the records, so that the next wait sees only new ones.
void clear_records(const std::filesystem::path& folder);

// A record of the fake xdg-open split into its argument vector.
[[nodiscard]] std::vector<std::string> split_arguments(const std::string& record);

}  // namespace ta::testing
