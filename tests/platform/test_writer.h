// The writer's side of the log for tests against the real file system: a handle kept
// open across appends, truncations, renames and deletions, as a game's logger does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/temp_folder.h"

namespace ta::test_support {

class TestWriter {
 public:
  // Creates the file if needed and keeps it open, sharing everything.
  explicit TestWriter(const std::filesystem::path& path);
  ~TestWriter();
  TestWriter(const TestWriter&) = delete;
  TestWriter& operator=(const TestWriter&) = delete;

  [[nodiscard]] bool append(std::string_view bytes);
  [[nodiscard]] bool truncate(std::uint64_t size);

 private:
  std::intptr_t handle_;
};

// Where the platform keeps its log locks, set up in `folder` where it needs a setting
// (XDG_RUNTIME_DIR on Linux) and put back as it was afterwards.
class PrivateLockPlace {
 public:
  explicit PrivateLockPlace(const std::filesystem::path& folder);
  ~PrivateLockPlace();
  PrivateLockPlace(const PrivateLockPlace&) = delete;
  PrivateLockPlace& operator=(const PrivateLockPlace&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Whether the file system takes "A" and "a" in a name for the same.
extern const bool NAMES_IGNORE_CASE;

}  // namespace ta::test_support
