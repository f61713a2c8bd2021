// The grammar of well-formed UTF-8, written once: for each byte that can lead a
// character, the character's length and the range its second byte must fall in; every
// later byte is 80..BF. The decoder, its block automaton and the UTF-16 conversion are
// all computed from this one table when the program is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ta::utf8_grammar {

struct LeadRange {
  unsigned char first_lead;
  unsigned char last_lead;
  unsigned char length;
  unsigned char second_low;
  unsigned char second_high;
};

inline constexpr unsigned char CONTINUATION_LOW = 0x80;
inline constexpr unsigned char CONTINUATION_HIGH = 0xBF;

// Every byte not covered here (80..C1, F5..FF) can never begin a character. The
// narrowed second bytes shut out overlong forms (after E0 and F0), the surrogates
// U+D800..U+DFFF (after ED) and everything above U+10FFFF (after F4).
// clang-format off
inline constexpr LeadRange LEAD_RANGES[] = {
    {0x00, 0x7F, 1, 0x00, 0x00},
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},
};
// clang-format on

// What a lead byte asks for; length 0 for a byte that cannot begin a character.
struct Lead {
  unsigned char length;
  unsigned char second_low;
  unsigned char second_high;
};

inline constexpr std::array<Lead, 256> LEADS = [] {
  std::array<Lead, 256> leads{};
  for (const LeadRange& range : LEAD_RANGES) {
    for (unsigned b = range.first_lead; b <= range.last_lead; ++b) {
      leads[b] = {range.length, range.second_low, range.second_high};
    }
  }
  return leads;
}();

constexpr bool is_continuation(unsigned char byte) { return byte >= CONTINUATION_LOW && byte <= CONTINUATION_HIGH; }

// How many bytes of the sequence that begins at `p` are valid so far, reading no
// further than `end` (p < end): 0 when *p cannot begin a character, the character's
// length when it is complete and well-formed, and otherwise the length of its maximal
// subpart, which ends at `end` or before the first byte that broke it.
constexpr std::size_t valid_so_far(const unsigned char* p, const unsigned char* end) {
  const Lead lead = LEADS[*p];
  if (lead.length == 0) return 0;
  std::size_t valid = 1;
  while (valid < lead.length && p + valid < end) {
    const unsigned char low = valid == 1 ? lead.second_low : CONTINUATION_LOW;
    const unsigned char high = valid == 1 ? lead.second_high : CONTINUATION_HIGH;
    if (p[valid] < low || p[valid] > high) break;
    ++valid;
  }
  return valid;
}

// The well-formed sequences as an automaton whose states are bit offsets into a
// 64-bit row per byte: the next state is the 6 bits of the byte's row at the current
// state's offset. A block of bytes then costs one shift per byte, with no branch,
// whatever the mix of character lengths. Besides ACCEPT (between characters) and
// REJECT (absorbing), a state awaits one byte in a range and knows how many
// continuation bytes must follow it.
namespace automaton {

inline constexpr unsigned ACCEPT = 0;
inline constexpr unsigned REJECT = 6;
inline constexpr unsigned STATE_BITS = 6;
inline constexpr unsigned MAX_STATES = 64 / STATE_BITS;

struct Awaiting {
  unsigned char low;
  unsigned char high;
  unsigned char then;  // continuation bytes after this one
};

struct Machine {
  Awaiting awaiting[MAX_STATES]{};  // by state / STATE_BITS; unused for ACCEPT and REJECT
  unsigned count = 2;
  std::array<unsigned, 256> from_accept{};

  // The state awaiting `wanted`, or MAX_STATES * STATE_BITS when there is none.
  constexpr unsigned find(Awaiting wanted) const {
    for (unsigned s = 2; s < count && s < MAX_STATES; ++s) {
      const Awaiting& a = awaiting[s];
      if (a.low == wanted.low && a.high == wanted.high && a.then == wanted.then) return s * STATE_BITS;
    }
    return MAX_STATES * STATE_BITS;
  }

  constexpr unsigned state_for(Awaiting wanted) {
    const unsigned found = find(wanted);
    if (found != MAX_STATES * STATE_BITS) return found;
    // Past the capacity of a row this leaves `count` too large, which is refused below.
    if (count < MAX_STATES) awaiting[count] = wanted;
    return count++ * STATE_BITS;
  }
};

inline constexpr Machine MACHINE = [] {
  Machine m;
  // The plain continuation states first, so that the states of the narrowed second
  // bytes follow them in the order of their leads.
  for (unsigned char then = 0; then < 3; ++then) m.state_for({CONTINUATION_LOW, CONTINUATION_HIGH, then});
  for (unsigned b = 0; b < 256; ++b) {
    const Lead lead = LEADS[b];
    m.from_accept[b] =
        lead.length == 0 ? REJECT
        : lead.length == 1
            ? ACCEPT
            : m.state_for({lead.second_low, lead.second_high, static_cast<unsigned char>(lead.length - 2)});
  }
  return m;
}();
static_assert(MACHINE.count <= MAX_STATES, "the automaton's states do not fit in a 64-bit row");

inline constexpr std::array<std::uint64_t, 256> ROWS = [] {
  std::array<std::uint64_t, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) {
    const auto go = [](unsigned from, unsigned to) { return std::uint64_t{to} << from; };
    std::uint64_t row = go(ACCEPT, MACHINE.from_accept[b]) | go(REJECT, REJECT);
    for (unsigned s = 2; s < MACHINE.count; ++s) {
      const Awaiting& a = MACHINE.awaiting[s];
      unsigned to = REJECT;
      if (b >= a.low && b <= a.high) {
        to = a.then == 0 ? ACCEPT
                         : MACHINE.find({CONTINUATION_LOW, CONTINUATION_HIGH, static_cast<unsigned char>(a.then - 1)});
      }
      row |= go(s * STATE_BITS, to);
    }
    rows[b] = row;
  }
  return rows;
}();

}  // namespace automaton
}  // namespace ta::utf8_grammar
