#include "speech/dynamic_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_library_fixture.h"

namespace ta {
namespace {

using ::testing::ElementsAre;

class DynamicLibraryTest : public test_support::FakeLibraryTest {};

TEST_F(DynamicLibraryTest, LoadOfAMissingFileIsALoadingError) {
  auto library = DynamicLibrary::load("ta-no-such-library.dll");
  ASSERT_FALSE(library.has_value());
  EXPECT_EQ(library.error().step, LibraryError::Step::load);
}

TEST_F(DynamicLibraryTest, ALibraryBesideTheProgramIsFoundByItsBareNameAndReleasedWithItsOwner) {
  {
    auto library = DynamicLibrary::load("nvdaControllerClient.dll");
    ASSERT_TRUE(library.has_value());
    auto address = library->resolve("nvdaController_speakText");
    ASSERT_TRUE(address.has_value());
    EXPECT_NE(*address, nullptr);
    EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll"));
  }
  EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "unload\tnvdaControllerClient.dll"));
}

TEST_F(DynamicLibraryTest, MovingHandsOverTheOneReference) {
  auto loaded = DynamicLibrary::load("nvdaControllerClient.dll");
  ASSERT_TRUE(loaded.has_value());
  {
    DynamicLibrary owner = std::move(*loaded);
    loaded = std::unexpected(LibraryError{});  // destroys the moved-from library
    EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll"));
    ASSERT_TRUE(owner.resolve("nvdaController_cancelSpeech").has_value());

    // Assigning over a library releases the one it held.
    auto other = DynamicLibrary::load("Tolk.dll");
    ASSERT_TRUE(other.has_value());
    owner = std::move(*other);
    EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "unload\tnvdaControllerClient.dll"));
    EXPECT_TRUE(owner.resolve("Tolk_Output").has_value());
  }
  EXPECT_THAT(tolk_calls(), ElementsAre("load\tTolk.dll", "unload\tTolk.dll"));
}

TEST_F(DynamicLibraryTest, ResolveFailures) {
  auto library = DynamicLibrary::load("nvdaControllerClient.dll");
  ASSERT_TRUE(library.has_value());
  using namespace std::string_view_literals;
  const struct {
    std::string_view name;
    LibraryError::Step step;
  } cases[] = {
      {"nvdaController_noSuchFunction", LibraryError::Step::resolve},
      {"Tolk_Output", LibraryError::Step::resolve},
      {"", LibraryError::Step::resolve},
      // Cut at the zero byte, this would name a function that exists.
      {"nvdaController_speakText\0x"sv, LibraryError::Step::bad_name},
      {"\0"sv, LibraryError::Step::bad_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto address = library->resolve(c.name);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error().step, c.step);
  }
}

}  // namespace
}  // namespace ta
