#include "platform/start_command_line.h"

#include <gtest/gtest.h>

namespace ta {
namespace {

constexpr std::u16string_view CMD = u"C:\\Program Files\\Wine\\cmd.exe";

TEST(StartCommandLine, TheTargetIsAlwaysOneQuotedArgument) {
  struct Case {
    std::string_view target;
    std::u16string_view quoted;
  };
  const Case cases[] = {
      {"https://example.org/", u"https://example.org/"},
      {"https://x.org/a b&c|d^e<f>g(h)!i", u"https://x.org/a b&c|d^e<f>g(h)!i"},
      // cmd expands variables even inside quotes; the line carries them as they are.
      {"https://x.org/%PATH%", u"https://x.org/%PATH%"},
      {"C:\\Juegos\\Año 2\\MANUAL-USUARIO-ES.html", u"C:\\Juegos\\Año 2\\MANUAL-USUARIO-ES.html"},
      {"https://x.org/日本/\U0001F600", u"https://x.org/日本/\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto line = start_command_line(CMD, c.target);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, std::u16string(u"\"C:\\Program Files\\Wine\\cmd.exe\" /C start \"\" \"") +
                         std::u16string(c.quoted) + u"\"");
  }
}

TEST(StartCommandLine, ATargetThatCouldLeaveItsQuotesIsRefused) {
  const std::string_view refused[] = {
      "https://x.org/\"&calc",
      "\"",
      "https://x.org/\r",
      "https://x.org/\nrmdir x",
      std::string_view("https://x.org/\0&calc", 20),
  };
  for (const auto target : refused) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(start_command_line(CMD, target));
  }
}

}  // namespace
}  // namespace ta
