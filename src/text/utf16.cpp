#include <cstdint>
#include <cstring>

#include "text/fast_paths.h"
#include "text/utf8.h"
#include "text/utf8_grammar.h"

namespace ta {
namespace {

constexpr char16_t REPLACEMENT_UNIT = 0xFFFD;

constexpr bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char16_t* convert_slowly(const unsigned char*& p, const unsigned char* until, const unsigned char* end, char16_t* out) {
  while (p < until) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      *out++ = lead;
      ++p;
      continue;
    }
    const std::size_t length = utf8_grammar::LEADS[lead].length;
    const std::size_t valid = utf8_grammar::valid_so_far(p, end);
    if (length == 0 || valid != length) {
      *out++ = REPLACEMENT_UNIT;
      p += valid == 0 ? 1 : valid;
      continue;
    }
    // A lead of two bytes or more keeps 7 - length bits of the code point.
    char32_t c = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) c = c << 6 | (p[i] & 0x3Fu);
    p += length;
    if (c >= 0x10000) {
      *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(c);
    }
  }
  return out;
}

std::size_t write_utf16_lossy_portable(std::string_view bytes, char16_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  char16_t* o = out;
  constexpr std::ptrdiff_t BLOCK = 16;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      // ASCII a block at a time: copied through local arrays, which cannot alias the
      // output, so the compiler widens each block with vector instructions.
      while (end - p >= BLOCK) {
        unsigned char block[BLOCK];
        std::memcpy(block, p, sizeof block);
        std::uint64_t words[2];
        std::memcpy(words, block, sizeof words);
        if (((words[0] | words[1]) & HIGH_BITS) != 0) break;
        char16_t wide[BLOCK];
        for (std::ptrdiff_t i = 0; i < BLOCK; ++i) wide[i] = block[i];
        std::memcpy(o, wide, sizeof wide);
        o += BLOCK;
        p += BLOCK;
      }
      while (p < end && *p < 0x80) *o++ = *p++;
      continue;
    }
    // A complete, well-formed character of two or three bytes on a short road of its
    // own; anything else one character at a time.
    const utf8_grammar::Lead rule = utf8_grammar::LEADS[lead];
    const std::ptrdiff_t left = end - p;
    const bool second_fits = left >= 2 && p[1] >= rule.second_low && p[1] <= rule.second_high;
    if (rule.length == 2 && second_fits) {
      *o++ = static_cast<char16_t>(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu));
      p += 2;
      continue;
    }
    if (rule.length == 3 && second_fits && left >= 3 && utf8_grammar::is_continuation(p[2])) {
      *o++ = static_cast<char16_t>(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
      p += 3;
      continue;
    }
    o = convert_slowly(p, p + 1, end, o);
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t write_utf16_lossy(std::string_view bytes, char16_t* out) {
  static const Utf16Writer fast = fast_paths().write_utf16;
  return fast != nullptr ? fast(bytes, out) : write_utf16_lossy_portable(bytes, out);
}

void append_utf16_lossy(std::string_view bytes, std::vector<char16_t>& units) {
  const std::size_t start = units.size();
  units.resize(start + bytes.size() + UTF16_SLACK);
  units.resize(start + write_utf16_lossy(bytes, units.data() + start));
}

bool is_valid_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (is_high_surrogate(units[i])) {
      if (i + 1 == units.size() || !is_low_surrogate(units[i + 1])) return false;
      ++i;
    } else if (is_low_surrogate(units[i])) {
      return false;
    }
  }
  return true;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_code_point(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      out.append(REPLACEMENT_CHARACTER);
    } else {
      append_code_point(out, u);
    }
  }
  return out;
}

}  // namespace ta
