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

struct LeadTable {
  LeadInfo entries[256];
  constexpr LeadTable() : entries() {
    for (int i = 0; i < 256; ++i) entries[i] = lead_info(static_cast<unsigned char>(i));
  }
};
constexpr LeadTable LEADS;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The first byte at or after `p` that does not belong to a complete, well-formed
// character: the start of an ill-formed or cut-off sequence, or `end`. One character
// at a time; exact, but its branches are slow on text that mixes scripts.
const unsigned char* skip_well_formed_slowly(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    if (*p < 0x80) {
      p += ascii_run(p, end);
      continue;
    }
    const LeadInfo info = LEADS.entries[*p];
    if (info.length == 0 || end - p < info.length) return p;
    if (p[1] < info.second_low || p[1] > info.second_high) return p;
    if (info.length >= 3 && !is_continuation(p[2])) return p;
    if (info.length == 4 && !is_continuation(p[3])) return p;
    p += info.length;
  }
  return p;
}

// The well-formed sequences as an automaton whose states are bit offsets into a
// 64-bit row per byte: the next state is the 6 bits of the byte's row at the
// current state's offset. A block of bytes then costs one shift per byte, with no
// branch, whatever the mix of character lengths.
namespace dfa {
constexpr unsigned ACCEPT = 0, ERROR = 6, NEED_1 = 12, NEED_2 = 18, NEED_3 = 24, AFTER_E0 = 30, AFTER_ED = 36,
                   AFTER_F0 = 42, AFTER_F4 = 48;

constexpr std::uint64_t row(unsigned b) {
  unsigned from_accept = ERROR;
  if (b < 0x80) from_accept = ACCEPT;
  else if (b >= 0xC2 && b <= 0xDF) from_accept = NEED_1;
  else if (b == 0xE0) from_accept = AFTER_E0;
  else if (b == 0xED) from_accept = AFTER_ED;
  else if (b >= 0xE1 && b <= 0xEF) from_accept = NEED_2;
  else if (b == 0xF0) from_accept = AFTER_F0;
  else if (b >= 0xF1 && b <= 0xF3) from_accept = NEED_3;
  else if (b == 0xF4) from_accept = AFTER_F4;
  const bool continuation = b >= 0x80 && b <= 0xBF;
  const auto go = [](unsigned from, unsigned to) { return std::uint64_t{to} << from; };
  return go(ACCEPT, from_accept) | go(ERROR, ERROR) | go(NEED_1, continuation ? ACCEPT : ERROR) |
         go(NEED_2, continuation ? NEED_1 : ERROR) | go(NEED_3, continuation ? NEED_2 : ERROR) |
         go(AFTER_E0, b >= 0xA0 && b <= 0xBF ? NEED_1 : ERROR) | go(AFTER_ED, b >= 0x80 && b <= 0x9F ? NEED_1 : ERROR) |
         go(AFTER_F0, b >= 0x90 && b <= 0xBF ? NEED_2 : ERROR) | go(AFTER_F4, b >= 0x80 && b <= 0x8F ? NEED_2 : ERROR);
}

struct Rows {
  std::uint64_t entries[256];
  constexpr Rows() : entries() {
    for (unsigned b = 0; b < 256; ++b) entries[b] = row(b);
  }
};
constexpr Rows ROWS;
}  // namespace dfa

const unsigned char* skip_well_formed(const unsigned char* p, const unsigned char* end) {
  constexpr std::ptrdiff_t BLOCK = 16;
  std::uint64_t state = dfa::ACCEPT;
  while (end - p >= BLOCK) {
    if (state == dfa::ACCEPT) {
      std::uint64_t words[2];
      std::memcpy(words, p, sizeof words);
      if (((words[0] | words[1]) & HIGH_BITS) == 0) {
        p += BLOCK;
        continue;
      }
    }
    std::uint64_t next = state;
    for (std::ptrdiff_t i = 0; i < BLOCK; ++i) next = dfa::ROWS.entries[p[i]] >> (next & 63);
    next &= 63;
    if (next == dfa::ERROR) break;
    state = next;
    p += BLOCK;
  }
  // The rest, or the block that holds an error, one character at a time from the
  // start of the character that `p` is in.
  if (state != dfa::ACCEPT) {
    do {
      --p;
    } while (is_continuation(*p));
  }
  return skip_well_formed_slowly(p, end);
}

enum class Tail { hold, replace };

std::size_t decode(std::string_view bytes, std::string& out, Tail tail) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const auto* p = begin;
  const auto* run = begin;  // start of well-formed text not yet copied to `out`
  out.reserve(out.size() + bytes.size());
  for (;;) {
    p = skip_well_formed(p, end);
    if (p == end) break;
    // The character at `p` is ill-formed or cut off: measure its maximal subpart.
    const LeadInfo info = LEADS.entries[*p];
    std::size_t valid = 0;  // bytes of the sequence that are valid so far
    if (info.length != 0) {
      valid = 1;
      while (valid < info.length && p + valid < end) {
        const unsigned char low = valid == 1 ? info.second_low : 0x80;
        const unsigned char high = valid == 1 ? info.second_high : 0xBF;
        if (p[valid] < low || p[valid] > high) break;
        ++valid;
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

std::size_t well_formed_prefix(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  return static_cast<std::size_t>(skip_well_formed(begin, begin + bytes.size()) - begin);
}

std::size_t decode_utf8_prefix(std::string_view bytes, std::string& out) {
  return decode(bytes, out, Tail::hold);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  decode(bytes, out, Tail::replace);
  return out;
}

bool is_valid_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0xD800 && units[i] <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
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
