#include "speech/own_lines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ta {
namespace {

// The widest value each slot can take: the longest library name the bridge loads, a
// loader's number of 32 bits, a width.
constexpr std::string_view WIDEST_FILE = "nvdaControllerClient64.dll";
constexpr std::string_view WIDEST_CODE = "4294967295";
constexpr std::string_view WIDEST_BITS = "64";

constexpr std::string_view PREFIX = "[ta-bridge] ";
constexpr std::size_t CONSOLE_COLUMNS = 80;

// Columns of UTF-8 text whose every character is a narrow one; a character from
// U+0300 on (combining marks, wide scripts) is counted as too wide to judge.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (byte >= 0xCC) return CONSOLE_COLUMNS + 1;
    ++count;
  }
  return count;
}

TEST(OwnLines, EachFitsAnEightyColumnConsoleWithItsWidestValues) {
  for (const std::string_view text : OWN_LINES) {
    const std::string line = std::string(PREFIX) + fill_line(text, {{"{file}", WIDEST_FILE},
                                                                    {"{code}", WIDEST_CODE},
                                                                    {"{bits}", WIDEST_BITS},
                                                                    {"{bridge_bits}", WIDEST_BITS}});
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find('{'), std::string::npos) << "a slot the test does not know";
    EXPECT_LE(columns(line), CONSOLE_COLUMNS);
  }
}

TEST(OwnLines, FillingReplacesEverySlotAndLeavesTheRest) {
  struct Case {
    std::string_view text;
    std::string filled;
  };
  const Case cases[] = {
      {"{a} y {a}", "xy y xy"},
      {"{a}{b}", "xy{a}"},  // a value holding a slot's name is not filled again
      {"sin huecos", "sin huecos"},
      {"{c}", "{c}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_line(c.text, {{"{a}", "xy"}, {"{b}", "{a}"}}), c.filled) << c.text;
}

}  // namespace
}  // namespace ta
