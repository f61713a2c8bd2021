#include <windows.h>

#include <gtest/gtest.h>

#include "speech/dynamic_library.h"

namespace ta {
namespace {

// Puts the thread's error mode back as the test found it.
class ThreadErrorMode : public ::testing::Test {
 protected:
  void SetUp() override { original_ = ::GetThreadErrorMode(); }
  void TearDown() override { ::SetThreadErrorMode(original_, nullptr); }

 private:
  DWORD original_ = 0;
};

TEST_F(ThreadErrorMode, LoadLeavesTheModeAsItFoundIt) {
  const DWORD modes[] = {0, SEM_NOGPFAULTERRORBOX, SEM_FAILCRITICALERRORS,
                         SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX};
  for (const DWORD mode : modes) {
    for (const char* name : {"ta-no-such-library.dll", "Tolk.dll"}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << name);
      ASSERT_TRUE(::SetThreadErrorMode(mode, nullptr));
      auto library = DynamicLibrary::load(name);
      EXPECT_EQ(library.has_value(), std::string_view(name) == "Tolk.dll");
      EXPECT_EQ(::GetThreadErrorMode(), mode);
    }
  }
}

TEST(DynamicLibraryWindows, FailuresCarryTheSystemCode) {
  auto missing = DynamicLibrary::load("ta-no-such-library.dll");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ERROR_MOD_NOT_FOUND);

  auto library = DynamicLibrary::load("Tolk.dll");
  ASSERT_TRUE(library.has_value());
  auto address = library->resolve("Tolk_NoSuchFunction");
  ASSERT_FALSE(address.has_value());
  EXPECT_EQ(address.error().code, ERROR_PROC_NOT_FOUND);
}

}  // namespace
}  // namespace ta
