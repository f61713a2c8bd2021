// The writer's side of the log for tests against the real file system: a handle kept
// open across appends, truncations, renames and deletions, as a game's logger does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "fakes/temp_folder.h"

namespace ta::testing {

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

}  // namespace ta::testing
