// Text for the screen reader libraries and Windows: NUL-terminated UTF-16.
#pragma once

#include <string_view>
#include <vector>

namespace ta {

// The UTF-8 text as UTF-16 (surrogate pairs above U+FFFF) plus one zero unit.
// A NUL inside the text becomes a zero unit like any other character. The bridge
// passes only valid UTF-8; should anything else come, each maximal subpart of an
// ill-formed sequence becomes one U+FFFD.
[[nodiscard]] std::vector<char16_t> to_wide_nul(std::string_view text);

// The same into `units`, whose old content it replaces and whose memory it reuses, so
// that an output converting line after line allocates nothing once it has room.
void to_wide_nul(std::string_view text, std::vector<char16_t>& units);

}  // namespace ta
