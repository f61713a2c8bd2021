#include "speech/wide_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ta {
namespace {

using namespace std::string_view_literals;

// The units that `wide` gives for `text`, its terminator included.
std::vector<char16_t> converted(WideText& wide, std::string_view text) {
  const char16_t* const units = wide.convert(text);
  return std::vector<char16_t>(units, units + wide.length() + 1);
}

// Every case through one WideText, as an output converts line after line, and through
// to_wide_nul.
TEST(WideText, EncodesUtf16AndAppendsOneZeroUnit) {
  const struct {
    const char* label;
    std::string_view text;
    std::vector<char16_t> units;
  } cases[] = {
      {"empty", ""sv, {0}},
      {"ascii", "ab"sv, {u'a', u'b', 0}},
      {"U+00E9", "\xC3\xA9"sv, {0x00E9, 0}},
      {"U+20AC", "\xE2\x82\xAC"sv, {0x20AC, 0}},
      {"above U+FFFF", "\xF0\x9F\x98\x80"sv, {0xD83D, 0xDE00, 0}},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF"sv, {0xDBFF, 0xDFFF, 0}},
      // A receiver reading up to the first zero unit gets "a" only.
      {"inner NUL", "a\0b"sv, {u'a', 0, u'b', 0}},
      {"mixed", "\xC3\xA9x\xF0\x9F\x98\x80"sv, {0x00E9, u'x', 0xD83D, 0xDE00, 0}},
  };
  WideText wide;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(converted(wide, c.text), ::testing::ElementsAreArray(c.units));
    EXPECT_THAT(to_wide_nul(c.text), ::testing::ElementsAreArray(c.units));
  }
}

// The bridge hands on only valid UTF-8, but what is not must neither become a lone
// surrogate nor swallow the character after it.
TEST(WideText, ReplacesEachMaximalSubpartOfIllFormedText) {
  const struct {
    const char* label;
    std::string_view text;
    std::vector<char16_t> units;
  } cases[] = {
      {"byte that cannot begin",
       "a\xFF\x80"
       "b"sv,
       {u'a', 0xFFFD, 0xFFFD, u'b', 0}},
      {"surrogate", "\xED\xA0\x80"sv, {0xFFFD, 0xFFFD, 0xFFFD, 0}},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0}},
      {"overlong", "\xC0\xAF"sv, {0xFFFD, 0xFFFD, 0}},
      {"broken before ASCII",
       "\xC3"
       "A\xE2\x82"
       "B"sv,
       {0xFFFD, u'A', 0xFFFD, u'B', 0}},
      {"cut off at the end", "a\xF0\x9F\x98"sv, {u'a', 0xFFFD, 0}},
  };
  WideText wide;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(converted(wide, c.text), ::testing::ElementsAreArray(c.units));
    EXPECT_THAT(to_wide_nul(c.text), ::testing::ElementsAreArray(c.units));
  }
}

// An output converts line after line into the same memory: each line comes out whole
// and ends at its own terminator, whatever longer line came before it.
TEST(WideText, EachLineComesOutWholeInReusedMemory) {
  const std::string long_line = std::string(40, 'x') + "\xC3\xA9\xE3\x83\x89\xF0\x9F\x90\x89" + std::string(40, 'y');
  const std::string lines[] = {long_line, "ab", "", "\xF0\x9F\x98\x80", long_line + long_line, "z"};
  WideText wide;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const char16_t* const units = wide.convert(line);
    EXPECT_EQ(std::u16string(units), std::u16string(to_wide_nul(line).data()));
  }
}

}  // namespace
}  // namespace ta
