#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/wide_text.h"

namespace ta {
namespace {

const std::string R = std::string(REPLACEMENT_CHARACTER);

// The decoder takes blocks of this many bytes at a time on a fast path and finishes
// one character at a time; a case shorter than a block never leaves the slow path.
constexpr std::size_t BLOCK = 16;

// The text as the outputs hand it to a screen reader, through the conversion they run,
// without its terminator. One WideText serves every case, as one serves every line of
// an output, so that each case also comes out of memory a longer or shorter one used.
std::u16string utf16_of(std::string_view bytes) {
  static WideText wide;
  const char16_t* const units = wide.convert(bytes);
  EXPECT_EQ(units[wide.length()], u'\0') << "no terminator";
  return std::u16string(units, wide.length());
}

// The same through the conversion the platform runs on paths and command lines.
std::u16string appended_utf16_of(std::string_view bytes) {
  std::vector<char16_t> units;
  append_utf16_lossy(bytes, units);
  return std::u16string(units.data(), units.size());
}

struct DecodeCase {
  const char* label;
  std::string input;
  std::string expected;
  std::size_t well_formed;  // length of the well-formed prefix of `input`
};

// The maximal-subpart practice: each maximal subpart of an ill-formed sequence is one
// U+FFFD, and the byte that broke a sequence is looked at afresh.
const DecodeCase DECODE_CASES[] = {
    {"ascii", "plain text", "plain text", 10},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9},
    {"lone continuation", "a\x80z", "a" + R + "z", 1},
    {"C0 and C1 can never begin", "\xC0\xAF\xC1\xBF", R + R + R + R, 0},
    {"F5 to FF can never begin", "\xF5\xFE\xFF", R + R + R, 0},
    {"overlong three bytes", "\xE0\x80\xAF", R + R + R, 0},
    {"overlong four bytes", "\xF0\x80\x80\xAF", R + R + R + R, 0},
    {"surrogate", "\xED\xA0\x80", R + R + R, 0},
    {"last surrogate after a character", "\xC3\xA9\xED\xBF\xBF", "\xC3\xA9" + R + R + R, 2},
    {"U+D7FF just below the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF", 3},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 0},
    {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 4},
    {"truncated three-byte before ASCII", "\xE2\x82z", R + "z", 0},
    {"truncated four-byte before ASCII", "\xF0\x9F\x98z", R + "z", 0},
    {"broken by a new lead", "\xE2\x82\xC3\xA9", R + "\xC3\xA9", 0},
    // The Unicode Standard's own example (Table 3-8).
    {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d", 1},
    {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3), 3},
};

// A case as it is, and inside ASCII runs longer than a block on both sides, starting at
// every offset of a block, so that each case goes through both paths and across the
// boundary between two blocks.
TEST(Utf8Decode, ReplacesEachMaximalSubpartOnBothPaths) {
  for (const auto& c : DECODE_CASES) {
    SCOPED_TRACE(c.label);
    for (std::size_t before = 0; before < 3 * BLOCK; before = before == 0 ? BLOCK : before + 1) {
      for (const std::size_t after : {std::size_t{0}, BLOCK, 2 * BLOCK + 1}) {
        if ((before == 0) != (after == 0)) continue;
        SCOPED_TRACE("padded by " + std::to_string(before) + " and " + std::to_string(after));
        const std::string input = std::string(before, 'x') + c.input + std::string(after, 'y');
        const std::string expected = std::string(before, 'x') + c.expected + std::string(after, 'y');
        std::string out;
        EXPECT_EQ(decode_utf8_prefix(input, out), input.size());
        EXPECT_EQ(out, expected);
        EXPECT_EQ(decode_utf8_lossy(input), expected);
        EXPECT_EQ(well_formed_prefix(input), c.well_formed == c.input.size() ? input.size() : before + c.well_formed);
        // The conversion to UTF-16 replaces the same subparts.
        const std::u16string units = utf16_of(input);
        EXPECT_EQ(units, utf16_of(expected));
        EXPECT_EQ(utf16_to_utf8_lossy(units), expected);
        EXPECT_EQ(appended_utf16_of(input), units);
      }
    }
  }
}

// Each case after text whose characters of two, three and four bytes cross from one
// block into the next, so that the case begins at every offset of a block with a
// character of each length ending just before it or crossing into its block; the
// UTF-16 conversion, read back, gives the decoded text.
TEST(Utf8Decode, ReplacesEachMaximalSubpartAfterCharactersCrossingBlocks) {
  const std::string fillers[] = {"\xC3\xA9", "\xE3\x83\x89", "\xF0\x9F\x90\x89"};
  for (const auto& c : DECODE_CASES) {
    SCOPED_TRACE(c.label);
    for (const std::string& filler : fillers) {
      for (std::size_t ascii = 0; ascii < BLOCK; ++ascii) {
        std::string before = std::string(ascii, 'x');
        for (std::size_t i = 0; i <= 2 * BLOCK / filler.size(); ++i) before += filler;
        SCOPED_TRACE("after " + std::to_string(before.size()) + " bytes ending in " + filler);
        for (const std::string& after : {std::string(), filler + std::string(2 * BLOCK, 'y')}) {
          const std::string input = before + c.input + after;
          const std::string expected = before + c.expected + after;
          EXPECT_EQ(decode_utf8_lossy(input), expected);
          EXPECT_EQ(well_formed_prefix(input),
                    c.well_formed == c.input.size() ? input.size() : before.size() + c.well_formed);
          EXPECT_EQ(utf16_to_utf8_lossy(utf16_of(input)), expected);
        }
      }
    }
  }
}

// A character cut off at the end, as it is and after an ASCII run that puts it at
// every offset of the last block, the end of a block included.
TEST(Utf8Decode, HoldsBackACharacterCutOffAtTheEnd) {
  const struct {
    std::string input;
    std::size_t consumed;
    std::string decoded;
    std::size_t well_formed;
  } cases[] = {
      {"ab\xC3", 2, "ab", 2},
      {"ab\xE2\x82", 2, "ab", 2},
      {"ab\xF0\x9F\x98", 2, "ab", 2},
      {"\xF0", 0, "", 0},
      {"\xED\x9F", 0, "", 0},
      {"\xF4\x8F\xBF", 0, "", 0},
      // Not a valid beginning: decoded at once, nothing held back.
      {"ab\xE0\x80", 4, "ab" + R + R, 2},
      {"ab\xED\xA0", 4, "ab" + R + R, 2},
      {"ab\xF4\x90", 4, "ab" + R + R, 2},
      {"ab\xFF", 3, "ab" + R, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (std::size_t before = 0; before < 3 * BLOCK; before = before == 0 ? BLOCK : before + 1) {
      SCOPED_TRACE("after " + std::to_string(before) + " bytes");
      const std::string pad(before, 'x');
      const std::string input = pad + c.input;
      std::string out;
      EXPECT_EQ(decode_utf8_prefix(input, out), before + c.consumed);
      EXPECT_EQ(out, pad + c.decoded);
      EXPECT_EQ(well_formed_prefix(input), before + c.well_formed);
    }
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

// Any value up to 0x1FFFFF in `length` bytes by the bit pattern of UTF-8, whether or
// not the result is well-formed.
std::string encode_as(char32_t c, int length) {
  if (length == 1) return std::string(1, static_cast<char>(c));
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (int i = length - 1; i > 0; --i, c >>= 6)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(0x80 | (c & 0x3F));
  bytes[0] = static_cast<char>((0xFF00u >> length) | c);
  return bytes;
}

int shortest_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The grammar against the definition of a Unicode scalar value: every one of them in
// one long text is well-formed and survives the trip through UTF-16, and each
// surrogate, each value above U+10FFFF and each longer than shortest form, inside ASCII
// runs that take the fast path, is not.
TEST(Utf8Grammar, AcceptsExactlyTheShortestFormsOfScalarValues) {
  std::string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all += encode_as(c, shortest_length(c));
  }
  EXPECT_EQ(well_formed_prefix(all), all.size());
  EXPECT_EQ(decode_utf8_lossy(all), all);
  const std::u16string units = utf16_of(all);
  EXPECT_EQ(units.size(), std::size_t{0x10000 - 0x800 + 2 * 0x100000});
  EXPECT_EQ(utf16_to_utf8_lossy(units), all);

  int accepted = 0;
  const auto expect_ill_formed = [&](char32_t c, int length) {
    const std::string pad(BLOCK + c % BLOCK, 'x');
    if (well_formed_prefix(pad + encode_as(c, length) + pad) != pad.size() && ++accepted <= 10) {
      ADD_FAILURE() << "accepted U+" << std::hex << static_cast<unsigned>(c) << " in " << length << " bytes";
    }
  };
  for (char32_t c = 0xD800; c <= 0xDFFF; ++c) expect_ill_formed(c, 3);
  for (char32_t c = 0x110000; c <= 0x1FFFFF; c += 0x3F) expect_ill_formed(c, 4);
  for (char32_t c = 0; c < 0x10000; ++c) {
    for (int length = shortest_length(c) + 1; length <= 4; ++length) expect_ill_formed(c, length);
  }
  EXPECT_EQ(accepted, 0);
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"C:\\Docs\u00E9"), "C:\\Docs\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string_view(lone, 4)), "a" + R + "b" + R);
}

}  // namespace
}  // namespace ta
