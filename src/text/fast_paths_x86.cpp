// The UTF-8 check and the UTF-16 conversion in 16-byte blocks of SSSE3 vector
// registers, for the x86 processors that have them (every one made for a decade and
// more; the others take the portable forms). A block that is not well-formed is left
// to the portable code, which goes through it one character at a time, so ill-formed
// text is found and replaced exactly as the portable forms find and replace it.
#include <tmmintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/fast_paths.h"

namespace ta {
namespace {

constexpr std::ptrdiff_t BLOCK = 16;

// For each set of kept lanes among eight 16-bit lanes (bit i for lane i), the byte
// shuffle that packs them to the front in their order, and how many there are.
struct alignas(16) Packing {
  unsigned char bytes[16];
};
constexpr unsigned char ZERO_LANE = 0x80;  // a shuffle index that gives a zero byte

constexpr std::array<Packing, 256> PACKINGS = [] {
  std::array<Packing, 256> packings{};
  for (unsigned kept = 0; kept < 256; ++kept) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((kept >> lane & 1) == 0) continue;
      packings[kept].bytes[2 * to] = static_cast<unsigned char>(2 * lane);
      packings[kept].bytes[2 * to + 1] = static_cast<unsigned char>(2 * lane + 1);
      ++to;
    }
    for (; to < 8; ++to) packings[kept].bytes[2 * to] = packings[kept].bytes[2 * to + 1] = ZERO_LANE;
  }
  return packings;
}();

constexpr std::array<unsigned char, 256> KEPT_COUNTS = [] {
  std::array<unsigned char, 256> counts{};
  for (unsigned kept = 0; kept < 256; ++kept) counts[kept] = static_cast<unsigned char>(std::popcount(kept));
  return counts;
}();

// Read from its offset 16 - n, the shuffle that moves the last n bytes of a block to
// its front and zeroes the rest.
constexpr std::array<unsigned char, 2 * BLOCK> LAST_BYTES = [] {
  std::array<unsigned char, 2 * BLOCK> indices{};
  for (unsigned i = 0; i < 2 * BLOCK; ++i) indices[i] = i < BLOCK ? static_cast<unsigned char>(i) : ZERO_LANE;
  return indices;
}();

// By the high four bits of a byte, the bits it gives its code point: 7 of ASCII, 6 of a
// continuation, 5 of a lead of two bytes, 4 of a lead of three, and 4 of a lead of four
// too, which has only three, but F0..F4 (all that the check lets through) have the
// fourth clear.
constexpr std::array<unsigned char, 16> CODE_POINT_BITS = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                                                           0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x0F};

[[gnu::target("ssse3")]] __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

[[gnu::target("ssse3")]] __m128i splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// The bytes of `v` shifted within their 16-bit lanes, each byte keeping only its own bits.
template <int BITS>
[[gnu::target("ssse3")]] __m128i bytes_left(__m128i v, unsigned char keep) {
  return _mm_and_si128(_mm_slli_epi16(v, BITS), splat(keep));
}
template <int BITS>
[[gnu::target("ssse3")]] __m128i bytes_right(__m128i v, unsigned char keep) {
  return _mm_and_si128(_mm_srli_epi16(v, BITS), splat(keep));
}

[[gnu::target("ssse3")]] __m128i select(__m128i where, __m128i then, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(where, then), _mm_andnot_si128(where, otherwise));
}

// What each byte of a block is. As signed bytes: ASCII 0..127, continuations
// -128..-65, leads of two bytes -64..-33, of three -32..-17, of four (and the bytes
// that can never lead) -16..-1.
struct Kinds {
  __m128i cont;
  __m128i lead2;  // leads of two bytes or more
  __m128i lead3;  // of three or more
  __m128i lead4;
};

[[gnu::target("ssse3"), gnu::always_inline]] inline Kinds kinds_of(__m128i c0) {
  const __m128i high_bit = _mm_cmplt_epi8(c0, _mm_setzero_si128());
  Kinds k;
  k.cont = _mm_cmplt_epi8(c0, _mm_set1_epi8(-64));
  k.lead2 = _mm_andnot_si128(k.cont, high_bit);
  k.lead3 = _mm_and_si128(high_bit, _mm_cmpgt_epi8(c0, _mm_set1_epi8(-33)));
  k.lead4 = _mm_and_si128(high_bit, _mm_cmpgt_epi8(c0, _mm_set1_epi8(-17)));
  return k;
}

// Blocks follow each other 16 bytes apart, and a character may begin in one and end in
// the next. What a block needs of the one before it: zero before the first and after
// anything left to the portable code, which always stops between characters. A block
// at whose end no character is open counts as zero too: its last three bytes then lead
// nothing that reaches further, so none of it is looked at.
struct Before {
  __m128i bytes{};
  Kinds kinds{};
  __m128i bits{};           // the code point bits of its bytes (converter only)
  bool open = false;        // a character is cut off at its end
  bool leads_four = false;  // one of its last three bytes leads four
};

// Lane i takes the byte N lanes before it, from the block before for the first N lanes.
template <int N>
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i earlier(__m128i now, __m128i before) {
  return _mm_alignr_epi8(now, before, BLOCK - N);
}

// FF in the lanes of the block `c0` that break the grammar; a character cut off by the
// end of the block is judged with the next. A lane must hold a continuation byte
// exactly when a lead before it reaches it; then the second bytes narrowed after E0 (no
// overlong form), ED (no surrogate), F0 (no overlong form) and F4 (nothing above
// U+10FFFF), and the bytes that can never lead: C0, C1 and F5..FF.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i faults(__m128i c0, const Kinds& k, const Before& b,
                                                                   bool four) {
  __m128i needed = _mm_or_si128(earlier<1>(k.lead2, b.kinds.lead2), earlier<2>(k.lead3, b.kinds.lead3));
  if (four) needed = _mm_or_si128(needed, earlier<3>(k.lead4, b.kinds.lead4));
  const __m128i c1 = earlier<1>(c0, b.bytes);
  const __m128i upper = _mm_cmpeq_epi8(_mm_and_si128(c0, splat(0x20)), splat(0x20));  // A0..BF
  __m128i bad = _mm_xor_si128(needed, k.cont);
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_and_si128(c0, splat(0xFE)), splat(0xC0)));
  bad = _mm_or_si128(bad, _mm_andnot_si128(upper, _mm_cmpeq_epi8(c1, splat(0xE0))));
  bad = _mm_or_si128(bad, _mm_and_si128(upper, _mm_cmpeq_epi8(c1, splat(0xED))));
  if (four) {
    const __m128i below_90 = _mm_cmpeq_epi8(_mm_and_si128(c0, splat(0x30)), _mm_setzero_si128());  // 80..8F
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_cmpgt_epi8(splat(0xF5), c0), k.lead4));           // F5..FF
    bad = _mm_or_si128(bad, _mm_and_si128(below_90, _mm_cmpeq_epi8(c1, splat(0xF0))));
    bad = _mm_or_si128(bad, _mm_andnot_si128(below_90, _mm_cmpeq_epi8(c1, splat(0xF4))));
  }
  return bad;
}

// Whether this block or the end of the one before it leads four bytes.
[[gnu::target("ssse3"), gnu::always_inline]] inline bool has_four(const Kinds& k, const Before& b) {
  return b.leads_four || _mm_movemask_epi8(k.lead4) != 0;
}

// FF in the lanes that need a continuation byte after them.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i wanting_more(const Kinds& k, const Before& b, bool four) {
  __m128i wanting = _mm_or_si128(k.lead2, earlier<1>(k.lead3, b.kinds.lead3));
  if (four) wanting = _mm_or_si128(wanting, earlier<2>(k.lead4, b.kinds.lead4));
  return wanting;
}

[[gnu::target("ssse3"), gnu::always_inline]] inline Before before_next(__m128i c0, const Kinds& k, __m128i bits,
                                                                       __m128i wanting) {
  return Before{c0, k, bits, (_mm_movemask_epi8(wanting) >> 15) != 0, (_mm_movemask_epi8(k.lead4) & 0xE000) != 0};
}

// How many bytes of the character cut off at the end of the well-formed text before
// `p` lie before it: its lead is one of the last three bytes.
inline std::ptrdiff_t open_length(const unsigned char* p) {
  return (p[-1] >= 0xC0) + 2 * (p[-2] >= 0xE0) + 3 * (p[-3] >= 0xF0);
}

[[gnu::target("ssse3")]] const unsigned char* skip_in_blocks(const unsigned char* p, const unsigned char* end) {
  Before before;
  while (end - p >= BLOCK) {
    const __m128i c0 = load(p);
    if (_mm_movemask_epi8(c0) == 0 && !before.open) {
      p += BLOCK;
      continue;
    }
    const Kinds k = kinds_of(c0);
    const bool four = has_four(k, before);
    if (_mm_movemask_epi8(faults(c0, k, before, four)) != 0) break;
    before = before_next(c0, k, __m128i{}, wanting_more(k, before, four));
    p += BLOCK;
  }
  return before.open ? p - open_length(p) : p;
}

// Converts the block `c0`, when it is well-formed, and moves `out` past its units: a
// unit for each character that ends in it (begun in it or in the block before), the
// high surrogate of a pair whose third byte is in it; false, with nothing written, for
// anything else. Writes 16 units at `out`, more than it keeps. Every lane computes the
// unit that would end at it from itself and the two bytes before it, so there is no
// branch on character lengths; the units of the lanes where a character (or the first
// half of a surrogate pair) is complete are then packed together.
[[gnu::target("ssse3"), gnu::always_inline]] inline bool convert_block(__m128i c0, Before& before, char16_t*& out) {
  const __m128i zero = _mm_setzero_si128();
  if (_mm_movemask_epi8(c0) == 0 && !before.open) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(c0, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(c0, zero));
    out += BLOCK;
    return true;
  }
  const Kinds k = kinds_of(c0);
  const bool four = has_four(k, before);
  if (_mm_movemask_epi8(faults(c0, k, before, four)) != 0) return false;

  const __m128i cont = k.cont;
  const __m128i bits0 = _mm_and_si128(c0, _mm_shuffle_epi8(load(CODE_POINT_BITS.data()), bytes_right<4>(c0, 0x0F)));
  const __m128i bits1 = earlier<1>(bits0, before.bits);
  const __m128i bits2 = earlier<2>(bits0, before.bits);
  const __m128i two_continuations = _mm_and_si128(cont, earlier<1>(cont, before.kinds.cont));
  __m128i low = _mm_or_si128(bits0, _mm_and_si128(cont, bytes_left<6>(bits1, 0xC0)));
  __m128i high = _mm_and_si128(
      cont, _mm_or_si128(bytes_right<2>(bits1, 0x3F), _mm_and_si128(two_continuations, bytes_left<4>(bits2, 0xF0))));
  const __m128i wanting = wanting_more(k, before, four);
  __m128i high_half = zero;
  if (four) {
    // Four bytes give a surrogate pair: the high surrogate at the third byte, from the
    // plane (the top five bits less one) and the next six bits; the low surrogate at
    // the fourth.
    high_half = earlier<2>(k.lead4, before.kinds.lead4);
    const __m128i low_half = earlier<3>(k.lead4, before.kinds.lead4);
    const __m128i plane =
        _mm_sub_epi8(_mm_or_si128(bytes_left<2>(bits2, 0xFC), bytes_right<4>(bits1, 0x0F)), _mm_set1_epi8(1));
    const __m128i bits1_low = _mm_and_si128(bits1, splat(0x0F));
    const __m128i high_of_high = _mm_or_si128(splat(0xD8), bytes_right<2>(plane, 0x3F));
    const __m128i low_of_high = _mm_or_si128(_mm_or_si128(bytes_left<6>(plane, 0xC0), bytes_left<2>(bits1_low, 0x3C)),
                                             bytes_right<4>(bits0, 0x03));
    const __m128i high_of_low = _mm_or_si128(splat(0xDC), bytes_right<2>(bits1_low, 0x03));
    high = select(high_half, high_of_high, select(low_half, high_of_low, high));
    low = select(high_half, low_of_high, low);
  }

  // A unit at each lane that wants nothing more, and at each high surrogate.
  const auto steps =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(wanting, _mm_set1_epi8(-1)), high_half)));
  const unsigned first = steps & 0xFF;
  const unsigned second = steps >> 8;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpacklo_epi8(low, high), load(PACKINGS[first].bytes)));
  out += KEPT_COUNTS[first];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpackhi_epi8(low, high), load(PACKINGS[second].bytes)));
  out += KEPT_COUNTS[second];
  before = before_next(c0, k, bits0, wanting);
  return true;
}

// After a block that is not well-formed: back to the beginning of the character cut off
// at the end of the last one (taking back its high surrogate if it was kept), then one
// character at a time until at least `until`.
[[gnu::target("ssse3"), gnu::always_inline]] inline const unsigned char* convert_after_fault(
    const unsigned char* p, const unsigned char* until, const unsigned char* end, Before& before, char16_t*& out) {
  if (before.open) {
    const std::ptrdiff_t open = open_length(p);
    if (open == 3) --out;
    p -= open;
  }
  out = convert_slowly(p, until, end, out);
  before = Before{};
  return p;
}

[[gnu::target("ssse3")]] std::size_t write_in_blocks(std::string_view bytes, char16_t* out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const auto* p = begin;
  char16_t* o = out;
  Before before;
  while (end - p >= BLOCK) {
    if (convert_block(load(p), before, o)) {
      p += BLOCK;
    } else {
      p = convert_after_fault(p, p + BLOCK, end, before, o);
    }
  }
  if (p == end && !before.open) return static_cast<std::size_t>(o - out);
  // The last bytes as a block followed by NULs, which are ASCII and so leave a character
  // cut off by the end ill-formed; the units the NULs give are dropped. When the text is
  // long enough, the block is the text's last 16 bytes moved down, else a copy.
  const std::ptrdiff_t left = end - p;
  __m128i last;
  if (end - begin >= BLOCK) {
    last = _mm_shuffle_epi8(load(end - BLOCK), load(LAST_BYTES.data() + (BLOCK - left)));
  } else {
    unsigned char copy[BLOCK] = {};
    std::memcpy(copy, p, static_cast<std::size_t>(left));
    last = load(copy);
  }
  if (convert_block(last, before, o)) {
    o -= BLOCK - left;
  } else {
    convert_after_fault(p, end, end, before, o);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

const FastPaths& fast_paths() {
  static const FastPaths paths = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("ssse3")) return FastPaths{};
    return FastPaths{skip_in_blocks, write_in_blocks};
  }();
  return paths;
}

}  // namespace ta
