#include "text/utf8.h"

#include <cstdint>
#include <cstring>

#include "text/fast_paths.h"
#include "text/utf8_grammar.h"

namespace ta {
namespace {

using utf8_grammar::is_continuation;
using utf8_grammar::LEADS;
namespace automaton = utf8_grammar::automaton;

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

// The first byte at or after `p` that does not belong to a complete, well-formed
// character: the start of an ill-formed or cut-off sequence, or `end`. One character
// at a time; exact, but its branches are slow on text that mixes scripts.
const unsigned char* skip_well_formed_slowly(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    if (*p < 0x80) {
      p += ascii_run(p, end);
      continue;
    }
    const std::size_t length = LEADS[*p].length;
    if (length == 0 || utf8_grammar::valid_so_far(p, end) != length) return p;
    p += length;
  }
  return p;
}

// Blocks of 16 bytes through the processor's own form where it has one, then through
// the automaton, a block of ASCII in one test; the block that holds an error, and the
// last bytes, one character at a time.
const unsigned char* skip_well_formed(const unsigned char* p, const unsigned char* end) {
  static const WellFormedSkipper fast = fast_paths().skip_well_formed;
  if (fast != nullptr) p = fast(p, end);
  constexpr std::ptrdiff_t BLOCK = 16;
  std::uint64_t state = automaton::ACCEPT;
  while (end - p >= BLOCK) {
    if (state == automaton::ACCEPT) {
      std::uint64_t words[2];
      std::memcpy(words, p, sizeof words);
      if (((words[0] | words[1]) & HIGH_BITS) == 0) {
        p += BLOCK;
        continue;
      }
    }
    std::uint64_t next = state;
    for (std::ptrdiff_t i = 0; i < BLOCK; ++i) next = automaton::ROWS[p[i]] >> (next & 63);
    next &= 63;
    if (next == automaton::REJECT) break;
    state = next;
    p += BLOCK;
  }
  // The slow path starts from the start of the character that `p` is in.
  if (state != automaton::ACCEPT) {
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
    // The character at `p` is ill-formed or cut off: its maximal subpart is one U+FFFD.
    const std::size_t valid = utf8_grammar::valid_so_far(p, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (valid != 0 && p + valid == end && tail == Tail::hold) return static_cast<std::size_t>(p - begin);
    out.append(REPLACEMENT_CHARACTER);
    p += valid == 0 ? 1 : valid;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  return bytes.size();
}

}  // namespace

std::size_t well_formed_prefix(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  return static_cast<std::size_t>(skip_well_formed(begin, begin + bytes.size()) - begin);
}

std::size_t decode_utf8_prefix(std::string_view bytes, std::string& out) { return decode(bytes, out, Tail::hold); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  decode(bytes, out, Tail::replace);
  return out;
}

}  // namespace ta
