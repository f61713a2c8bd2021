// The forms of the UTF-8 check and the UTF-16 conversion made for one kind of
// processor, and the pieces they share with the portable forms. A processor without
// them (another kind, or one without the instructions they need) has none, and the
// portable forms serve alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace ta {

// Skips well-formed text from `p` (which begins a character) a block at a time and
// returns where it stopped: at `end`, before the last few bytes, or at the beginning of
// a character in the block that holds the first ill-formed or cut-off sequence. Always
// at the beginning of a character, and never past anything ill-formed.
using WellFormedSkipper = const unsigned char* (*)(const unsigned char* p, const unsigned char* end);

// Writes `bytes` as UTF-16 into `out` exactly as write_utf16_lossy does (room for
// bytes.size() + UTF16_SLACK units); returns the number of units.
using Utf16Writer = std::size_t (*)(std::string_view bytes, char16_t* out);

struct FastPaths {
  WellFormedSkipper skip_well_formed = nullptr;
  Utf16Writer write_utf16 = nullptr;
};

// The forms made for this processor, asked once; null where there are none.
[[nodiscard]] const FastPaths& fast_paths();

// The conversion for every processor: plain code, ASCII widened a block at a time.
std::size_t write_utf16_lossy_portable(std::string_view bytes, char16_t* out);

// Characters one at a time from `p` until `p` reaches at least `until`, reading no
// further than `end` (until <= end); each maximal subpart of an ill-formed sequence
// becomes one U+FFFD. Returns where the units written end.
char16_t* convert_slowly(const unsigned char*& p, const unsigned char* until, const unsigned char* end, char16_t* out);

}  // namespace ta
