#include "bridge/default_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/fake_platform.h"
#include "platform/paths.h"

namespace ta {
namespace {

constexpr bool WINDOWS_PATHS = sizeof(std::filesystem::path::value_type) != 1;
const std::string SEP = WINDOWS_PATHS ? "\\" : "/";

TEST(DefaultLog, TarvikInTheDocumentsFolderElseTheBareFileName) {
  const struct {
    std::optional<std::string> documents;
    std::string expected;
  } cases[] = {
      {std::nullopt, "ta-speech.log"},
      {"/home/ana/Documents", "/home/ana/Documents" + SEP + "Tarvik" + SEP + "ta-speech.log"},
      // A folder that ends in a separator gets no second one.
      {"/home/ana/Docs/", "/home/ana/Docs/Tarvik" + SEP + "ta-speech.log"},
      // The system may name an empty folder: what is left is relative, as it says.
      {"", "Tarvik" + SEP + "ta-speech.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.documents.value_or("(none)"));
    test_support::FakePlatform platform;
    if (c.documents) platform.documents = std::filesystem::path(*c.documents);
    EXPECT_EQ(display_text(default_log_path(platform)), c.expected);
  }
}

TEST(JoinPath, OneSeparatorOfThePlatformsOwnBetweenFolderAndName) {
  const struct {
    std::string folder, name, expected;
  } cases[] = {
      {"", "x", "x"},
      {"a", "x", "a" + SEP + "x"},
      {"a/", "x", "a/x"},
      // A backslash is a separator on Windows only; on Linux it is part of the name.
      {"a\\", "x", WINDOWS_PATHS ? "a\\x" : "a\\/x"},
      // Never replaced by a name that looks absolute, as operator/ would.
      {"a", "/x", "a" + SEP + "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " + " + c.name);
    EXPECT_EQ(display_text(join_path(std::filesystem::path(c.folder), c.name)), c.expected);
  }
}

}  // namespace
}  // namespace ta
