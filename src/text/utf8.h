// UTF-8 text: lossy decoding by the Unicode Standard's practice of U+FFFD substitution
// of maximal subparts, the well-formed check, and conversion to and from the UTF-16 of
// Windows and the screen reader libraries. One grammar serves them all (utf8_grammar.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ta {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Appends the decoded form of `bytes` to `out`: well-formed UTF-8 unchanged, every
// maximal subpart of an ill-formed sequence as one U+FFFD. A sequence cut off by the
// end of `bytes` that is valid so far (at most 3 bytes) is left undecoded, since its
// remaining bytes may still arrive. Returns the number of bytes consumed, which is
// bytes.size() minus the length of that cut-off tail.
std::size_t decode_utf8_prefix(std::string_view bytes, std::string& out);

// The length of the longest prefix of `bytes` that is well-formed UTF-8 made of whole
// characters.
[[nodiscard]] std::size_t well_formed_prefix(std::string_view bytes);

// Decodes all of `bytes`; a cut-off tail is ill-formed here and becomes U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Appends `bytes` to `units` as UTF-16, code points above U+FFFF as surrogate pairs
// and every maximal subpart of an ill-formed sequence (a cut-off tail included) as one
// U+FFFD. A NUL byte becomes a zero unit like any other character.
void append_utf16_lossy(std::string_view bytes, std::vector<char16_t>& units);

// Room beyond one unit per byte that write_utf16_lossy may write into (and then leave).
inline constexpr std::size_t UTF16_SLACK = 16;

// The same into `out`, which has room for bytes.size() + UTF16_SLACK units; returns the
// number of units written.
std::size_t write_utf16_lossy(std::string_view bytes, char16_t* out);

// True when `units` holds no unpaired surrogate.
[[nodiscard]] bool is_valid_utf16(std::u16string_view units);

// Encodes UTF-16 as UTF-8, each unpaired surrogate as U+FFFD.
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view units);

}  // namespace ta
