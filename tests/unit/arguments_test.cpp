#include "main/arguments.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "fakes/fake_platform.h"

namespace ta {
namespace {

struct ArgumentCase {
  std::vector<std::filesystem::path> arguments;
  bool usage;
  std::optional<std::filesystem::path> log_path;
  bool braille;
};

TEST(ParseArguments, Rules) {
  const ArgumentCase cases[] = {
      {{}, false, std::nullopt, false},
      {{"x.log", "--braille", "-h"}, true, {}, {}},
      {{"-h", "x.log"}, true, {}, {}},
      {{"--help"}, true, {}, {}},
      {{"a.log", "b.log"}, false, "b.log", false},
      {{"--foo"}, false, "--foo", false},
      {{"-x"}, false, "-x", false},
      {{"--BRAILLE"}, false, "--BRAILLE", false},
      {{"-H"}, false, "-H", false},
      {{"--Help"}, false, "--Help", false},
      {{"/?"}, false, "/?", false},
      {{""}, false, "", false},
      {{"--braille"}, false, std::nullopt, true},
      {{"--braille", "a.log", "--braille"}, false, "a.log", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto parsed = parse_arguments(c.arguments);
    ASSERT_EQ(std::holds_alternative<UsageRequest>(parsed), c.usage);
    if (c.usage) continue;
    const auto& options = std::get<BridgeOptions>(parsed);
    EXPECT_EQ(options.log_path, c.log_path);
    EXPECT_EQ(options.braille, c.braille);
  }
}

TEST(PrintUsage, TwoLinesWithoutPrefix) {
  test_support::FakePlatform platform;
  print_usage(platform);
  EXPECT_EQ(platform.console,
            (std::vector<std::string>{"ta-bridge " TA_BRIDGE_VERSION " \xE2\x80\x94 puente de voz de Tarvik Vodura",
                                      "Uso: " + std::string(PROGRAM_FILE_NAME) + " [ruta_del_log] [--braille]"}));
}

}  // namespace
}  // namespace ta
