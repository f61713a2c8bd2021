// The UTF-8 decoder on any bytes: its output is always well-formed, decoding it again
// changes nothing, and decoding in two pieces with the held-back tail carried over
// gives what decoding at once gives, wherever the cut falls. Decoding in pieces too
// short for the 16-byte blocks of the fast path gives what the fast path gives, and so
// does the well-formed prefix, and the UTF-16 conversion agrees with the decoder. The
// processor's own forms, where there are any, agree with the portable ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/fast_paths.h"
#include "text/utf8.h"

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}

// With the tail carried over, a piece and the tail stay below one block.
constexpr std::size_t SLOW_PIECE = 12;

std::vector<char16_t> utf16_of(std::string_view bytes) {
  std::vector<char16_t> units;
  ta::append_utf16_lossy(bytes, units);
  return units;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string whole = ta::decode_utf8_lossy(bytes);
  check(ta::decode_utf8_lossy(whole) == whole);
  check(whole.size() <= 3 * size);

  std::string held;
  const std::size_t used = ta::decode_utf8_prefix(bytes, held);
  check(used <= size && size - used <= 3);
  check(ta::decode_utf8_lossy(held) == held);
  // The held-back tail is one maximal subpart: at the very end it is one U+FFFD.
  check(held + ta::decode_utf8_lossy(bytes.substr(used)) == whole);
  check(used == size || ta::decode_utf8_lossy(bytes.substr(used)) == ta::REPLACEMENT_CHARACTER);

  if (size > 0) {
    // The follower's way: decode what has arrived, carry the undecoded tail over.
    const std::size_t cut = data[0] % (size + 1);
    std::string pieces;
    const std::size_t first = ta::decode_utf8_prefix(bytes.substr(0, cut), pieces);
    const std::string rest = std::string(bytes.substr(first));
    const std::size_t second = ta::decode_utf8_prefix(rest, pieces);
    check(pieces == held && first + second == used);
  }

  // One character at a time, all of it: in pieces that never reach the fast path.
  std::string slowly;
  std::string carried;
  std::size_t slowly_used = 0;
  for (std::size_t at = 0; at < size; at += SLOW_PIECE) {
    carried += bytes.substr(at, SLOW_PIECE);
    const std::size_t piece_used = ta::decode_utf8_prefix(carried, slowly);
    slowly_used += piece_used;
    carried.erase(0, piece_used);
  }
  check(slowly == held && slowly_used == used);

  std::size_t well_formed = 0;
  for (;;) {
    const std::size_t step = ta::well_formed_prefix(bytes.substr(well_formed, SLOW_PIECE));
    if (step == 0) break;
    well_formed += step;
  }
  check(ta::well_formed_prefix(bytes) == well_formed);
  check(ta::decode_utf8_lossy(bytes.substr(0, well_formed)) == bytes.substr(0, well_formed));

  const std::vector<char16_t> units = utf16_of(bytes);
  check(units == utf16_of(whole));
  check(ta::utf16_to_utf8_lossy(std::u16string_view(units.data(), units.size())) == whole);

  std::vector<char16_t> portable(size + ta::UTF16_SLACK);
  portable.resize(ta::write_utf16_lossy_portable(bytes, portable.data()));
  check(portable == units);
  if (const ta::WellFormedSkipper skip = ta::fast_paths().skip_well_formed) {
    // It stops at the beginning of a character, never past anything ill-formed, and
    // never more than a block and a character before it.
    const auto* const begin = reinterpret_cast<const unsigned char*>(data);
    const auto stop = static_cast<std::size_t>(skip(begin, begin + size) - begin);
    check(stop <= well_formed && ta::well_formed_prefix(bytes.substr(0, stop)) == stop);
    check(well_formed - stop < 16 + 3 || stop == well_formed);
  }
  return 0;
}
