// Tests against the fake screen reader libraries that sit beside the test program:
// each test gets its own call logs and switches, named to the fakes through their
// environment variables, and reads back the calls in order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ta::test_support {

// Sets an environment variable of this process, where a library loaded into it reads it.
void set_environment(const char* name, const std::string& value);

class FakeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the fake NVDA answer as running, or not (the default).
  void set_nvda_running(bool running);
  // Lets the fake Tolk initialise (by default its Tolk_Load fails), with a reader
  // running under it or none.
  void set_tolk_reader(bool running);

  // The calls recorded so far, one per entry, without their timestamps:
  // "load\tnvdaControllerClient.dll", "nvdaController_speakText\thola", ...
  [[nodiscard]] std::vector<std::string> nvda_calls() const;
  [[nodiscard]] std::vector<std::string> tolk_calls() const;
  // Forgets what was recorded so far.
  void clear_calls();

 private:
  std::filesystem::path folder_;
};

}  // namespace ta::test_support
