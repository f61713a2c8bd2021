// The UTF-8 decoder on any bytes: its output is always well-formed, decoding it again
// changes nothing, and decoding in two pieces with the held-back tail carried over
// gives what decoding at once gives, wherever the cut falls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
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
  return 0;
}
