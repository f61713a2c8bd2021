#include "fakes/temp_folder.h"

#include <random>

namespace ta::test_support {

TempFolder::TempFolder() {
  std::random_device random;
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  for (;;) {
    path_ = base / ("ta-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_, error) || error) break;
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::folder(const std::string& name) const {
  std::error_code ignored;
  std::filesystem::create_directories(path_ / name, ignored);
  return path_ / name;
}

}  // namespace ta::test_support
