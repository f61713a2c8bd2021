#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ta {
namespace {

const std::string R = std::string(REPLACEMENT_CHARACTER);

struct DecodeCase {
  const char* label;
  std::string input;
  std::string expected;
};

// The maximal-subpart practice: each maximal subpart of an ill-formed sequence is one
// U+FFFD, and the byte that broke a sequence is looked at afresh.
TEST(Utf8Decode, ReplacesEachMaximalSubpart) {
  const DecodeCase cases[] = {
      {"ascii", "plain text", "plain text"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"C0 and C1 can never begin", "\xC0\xAF\xC1\xBF", R + R + R + R},
      {"F5 to FF can never begin", "\xF5\xFE\xFF", R + R + R},
      {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
      {"overlong four bytes", "\xF0\x80\x80\xAF", R + R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"truncated three-byte before ASCII", "\xE2\x82z", R + "z"},
      {"truncated four-byte before ASCII", "\xF0\x9F\x98z", R + "z"},
      {"broken by a new lead", "\xE2\x82\xC3\xA9", R + "\xC3\xA9"},
      // The Unicode Standard's own example (Table 3-8).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out;
    EXPECT_EQ(decode_utf8_prefix(c.input, out), c.input.size());
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
  }
}

TEST(Utf8Decode, HoldsBackACharacterCutOffAtTheEnd) {
  const struct {
    std::string input;
    std::size_t consumed;
    std::string decoded;
  } cases[] = {
      {"ab\xC3", 2, "ab"},
      {"ab\xE2\x82", 2, "ab"},
      {"ab\xF0\x9F\x98", 2, "ab"},
      {"\xF0", 0, ""},
      // Not a valid beginning: decoded at once, nothing held back.
      {"ab\xE0\x80", 4, "ab" + R + R},
      {"ab\xF4\x90", 4, "ab" + R + R},
      {"ab\xFF", 3, "ab" + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    EXPECT_EQ(decode_utf8_prefix(c.input, out), c.consumed);
    EXPECT_EQ(out, c.decoded);
  }
  EXPECT_EQ(decode_utf8_lossy("ab\xF0\x9F\x98"), "ab" + R);
}

TEST(Utf8Decode, LongRunsAroundTheWordFastPath) {
  std::string input(1000, 'x');
  input[517] = '\xFF';
  input.replace(900, 2, "\xC3\xA9");
  std::string expected(1000, 'x');
  expected.replace(900, 2, "\xC3\xA9");
  expected.replace(517, 1, R);
  EXPECT_EQ(decode_utf8_lossy(input), expected);
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"C:\\Docs\u00E9"), "C:\\Docs\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string_view(lone, 4)), "a" + R + "b" + R);
}

}  // namespace
}  // namespace ta
