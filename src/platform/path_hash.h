// A short, stable name for a path: 64-bit FNV-1a over its code units, in hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ta {

template <typename Unit>
[[nodiscard]] std::string path_hash_hex(std::basic_string_view<Unit> path) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const Unit unit : path) {
    // Each unit whole, whatever its width, so that every unit counts.
    auto value = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
    for (std::size_t byte = 0; byte < sizeof(Unit); ++byte) {
      hash ^= (value >> (8 * byte)) & 0xffu;
      hash *= 0x100000001b3u;
    }
  }
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (std::size_t i = 0; i < 16; ++i) hex[15 - i] = DIGITS[(hash >> (4 * i)) & 0xfu];
  return hex;
}

}  // namespace ta
