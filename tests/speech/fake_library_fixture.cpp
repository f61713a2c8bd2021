#include "fake_library_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

namespace ta::test_support {

namespace {

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> read_calls(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> calls;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    calls.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return calls;
}

}  // namespace

void FakeLibraryTest::SetUp() {
  std::random_device random;
  folder_ = std::filesystem::temp_directory_path() /
            ("ta-speech-" + std::to_string(random()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder_);
  set_environment("TA_FAKE_NVDA_LOG", (folder_ / "nvda.log").string());
  set_environment("TA_FAKE_NVDA_CONTROL", (folder_ / "nvda.control").string());
  set_environment("TA_FAKE_TOLK_LOG", (folder_ / "tolk.log").string());
  set_environment("TA_FAKE_TOLK_CONTROL", (folder_ / "tolk.control").string());
}

void FakeLibraryTest::TearDown() {
  for (const char* name : {"TA_FAKE_NVDA_LOG", "TA_FAKE_NVDA_CONTROL", "TA_FAKE_TOLK_LOG", "TA_FAKE_TOLK_CONTROL"}) {
    set_environment(name, "");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void FakeLibraryTest::set_nvda_running(bool running) {
  write_file(folder_ / "nvda.control", running ? "running\n" : "stopped\n");
}

void FakeLibraryTest::set_tolk_reader(bool running) {
  write_file(folder_ / "tolk.control", running ? "running\n" : "no reader\n");
}

std::vector<std::string> FakeLibraryTest::nvda_calls() const { return read_calls(folder_ / "nvda.log"); }
std::vector<std::string> FakeLibraryTest::tolk_calls() const { return read_calls(folder_ / "tolk.log"); }

void FakeLibraryTest::clear_calls() {
  // Emptied, not removed: a loaded fake keeps its record file open.
  write_file(folder_ / "nvda.log", "");
  write_file(folder_ / "tolk.log", "");
}

}  // namespace ta::test_support
