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

}  // namespace ta
