// Text for the screen reader libraries and Windows: NUL-terminated UTF-16.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ta {

// The UTF-8 text as UTF-16 (surrogate pairs above U+FFFF) plus one zero unit.
// A NUL inside the text becomes a zero unit like any other character. The bridge
// passes only valid UTF-8; should anything else come, each maximal subpart of an
// ill-formed sequence becomes one U+FFFD.
[[nodiscard]] std::vector<char16_t> to_wide_nul(std::string_view text);

// The same in memory an output keeps and reuses, so that converting line after line
// allocates nothing once it has room for the longest line so far (one unit a byte and
// a few more: at most about 2 MB for the longest line the bridge speaks).
class WideText {
 public:
  // Valid until the next call.
  [[nodiscard]] const char16_t* convert(std::string_view text);

 private:
  std::unique_ptr<char16_t[]> units_;
  std::size_t room_ = 0;
};

}  // namespace ta
