#include <gtest/gtest.h>

#include "speech/dynamic_library.h"

namespace ta {
namespace {

TEST(DynamicLibraryPosix, FailuresCarryTheLoadersText) {
  auto missing = DynamicLibrary::load("ta-no-such-library.dll");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("ta-no-such-library.dll"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(missing.error().code.has_value());

  auto library = DynamicLibrary::load("Tolk.dll");
  ASSERT_TRUE(library.has_value());
  auto address = library->resolve("Tolk_NoSuchFunction");
  ASSERT_FALSE(address.has_value());
  EXPECT_NE(address.error().message.find("Tolk_NoSuchFunction"), std::string::npos) << address.error().message;
}

}  // namespace
}  // namespace ta
