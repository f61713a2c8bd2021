#include "speech/wide_text.h"

#include "text/utf8.h"

namespace ta {

const char16_t* WideText::convert(std::string_view text) {
  // No more units than bytes, the room the conversion writes into beyond them, and the
  // terminator. The memory is not cleared: every unit handed over is written first.
  const std::size_t needed = text.size() + UTF16_SLACK + 1;
  if (needed > room_) {
    units_ = std::make_unique_for_overwrite<char16_t[]>(needed);
    room_ = needed;
  }
  length_ = write_utf16_lossy(text, units_.get());
  units_[length_] = u'\0';
  return units_.get();
}

std::vector<char16_t> to_wide_nul(std::string_view text) {
  WideText wide;
  const char16_t* const units = wide.convert(text);
  return std::vector<char16_t>(units, units + wide.length() + 1);
}

}  // namespace ta
