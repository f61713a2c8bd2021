#include "speech/wide_text.h"

#include "text/utf8.h"

namespace ta {

std::vector<char16_t> to_wide_nul(std::string_view text) {
  std::vector<char16_t> units;
  to_wide_nul(text, units);
  return units;
}

void to_wide_nul(std::string_view text, std::vector<char16_t>& units) {
  units.clear();
  // No more units than bytes, and the terminator.
  units.reserve(text.size() + 1);
  append_utf16_lossy(text, units);
  units.push_back(u'\0');
}

}  // namespace ta
