// A list of folders in one string, as PATH holds them.
#pragma once

#include <string_view>
#include <vector>

namespace ta {

// The entries of `list` between each `separator`, empty ones included, in order.
template <typename Char>
[[nodiscard]] std::vector<std::basic_string_view<Char>> split_list(std::basic_string_view<Char> list, Char separator) {
  std::vector<std::basic_string_view<Char>> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(separator, start);
    if (end == std::basic_string_view<Char>::npos) {
      entries.push_back(list.substr(start));
      return entries;
    }
    entries.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace ta
