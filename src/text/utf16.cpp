#include <cstdint>
#include <cstring>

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

void append_utf16_lossy(std::string_view bytes, std::vector<char16_t>& units) {
  // Every byte gives at most one unit (four bytes give two), so room for one unit a
  // byte is written straight into and the rest cut off afterwards.
  const std::size_t start = units.size();
  units.resize(start + bytes.size());
  char16_t* out = units.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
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
        std::memcpy(out, wide, sizeof wide);
        out += BLOCK;
        p += BLOCK;
      }
      while (p < end && *p < 0x80) *out++ = *p++;
      continue;
    }
    // A complete, well-formed character of each length on a short road of its own;
    // anything else is measured by its maximal subpart below.
    const utf8_grammar::Lead rule = utf8_grammar::LEADS[lead];
    const std::ptrdiff_t left = end - p;
    const bool second_fits = left >= 2 && p[1] >= rule.second_low && p[1] <= rule.second_high;
    if (rule.length == 2 && second_fits) {
      *out++ = static_cast<char16_t>(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu));
      p += 2;
      continue;
    }
    if (rule.length == 3 && second_fits && left >= 3 && utf8_grammar::is_continuation(p[2])) {
      *out++ = static_cast<char16_t>(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
      p += 3;
      continue;
    }
    const std::size_t length = rule.length;
    const std::size_t valid = utf8_grammar::valid_so_far(p, end);
    if (length == 0 || valid != length) {
      *out++ = REPLACEMENT_UNIT;
      p += valid == 0 ? 1 : valid;
      continue;
    }
    // The lead keeps 7 - length bits of the code point.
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
  units.resize(static_cast<std::size_t>(out - units.data()));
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
