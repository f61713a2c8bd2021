#include "bridge/utf8.h"

#include <cstdint>
#include <cstring>

namespace ta {
namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Length of the run of ASCII bytes at the start of [p, end).
std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & HIGH_BITS) != 0) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

// The bounds of the second byte of a sequence led by `lead`, and its total length;
// length 0 for a byte that cannot begin a character.
struct LeadInfo {
  unsigned char length;
  unsigned char second_low;
  unsigned char second_high;
};

constexpr LeadInfo lead_info(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

enum class Tail { hold, replace };

std::size_t decode(std::string_view bytes, std::string& out, Tail tail) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const auto* p = begin;
  const auto* run = begin;  // start of well-formed text not yet copied to `out`
  out.reserve(out.size() + bytes.size());
  while (p < end) {
    if (*p < 0x80) {
      p += ascii_run(p, end);
      continue;
    }
    const LeadInfo info = lead_info(*p);
    std::size_t valid = 0;  // bytes of the sequence that are valid so far
    if (info.length != 0) {
      valid = 1;
      while (valid < info.length && p + valid < end) {
        const unsigned char low = valid == 1 ? info.second_low : 0x80;
        const unsigned char high = valid == 1 ? info.second_high : 0xBF;
        if (p[valid] < low || p[valid] > high) break;
        ++valid;
      }
      if (valid == info.length) {
        p += valid;
        continue;
      }
      if (p + valid == end && tail == Tail::hold) {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        return static_cast<std::size_t>(p - begin);
      }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.append(REPLACEMENT_CHARACTER);
    p += valid == 0 ? 1 : valid;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  return bytes.size();
}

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

std::size_t decode_utf8_prefix(std::string_view bytes, std::string& out) {
  return decode(bytes, out, Tail::hold);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  decode(bytes, out, Tail::replace);
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_code_point(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.append(REPLACEMENT_CHARACTER);
    } else {
      append_code_point(out, u);
    }
  }
  return out;
}

}  // namespace ta
