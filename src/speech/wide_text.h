// Text for the screen reader libraries and Windows: NUL-terminated UTF-16.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ta {

// UTF-8 text as UTF-16, in memory an output keeps and reuses. Once it has room for the
// longest line so far, converting a line allocates nothing. It needs one unit a byte and
// a few more: at most about 2 MB for the longest line the bridge speaks.
class WideText {
 public:
  // The text as UTF-16 (surrogate pairs above U+FFFF) plus one zero unit, valid until
  // the next call. A NUL inside the text becomes a zero unit like any other character,
  // so a receiver that reads up to the first zero unit gets only what comes before it.
  // The bridge passes only valid UTF-8; should anything else come, each maximal subpart
  // of an ill-formed sequence becomes one U+FFFD.
  [[nodiscard]] const char16_t* convert(std::string_view text);

  // The number of units the last call of convert gave before its terminator (0 before
  // the first call).
  [[nodiscard]] std::size_t length() const { return length_; }

 private:
  std::unique_ptr<char16_t[]> units_;
  std::size_t room_ = 0;
  std::size_t length_ = 0;
};

// The same conversion as a list of its own: the units of WideText::convert, the zero
// unit included.
[[nodiscard]] std::vector<char16_t> to_wide_nul(std::string_view text);

}  // namespace ta
