#include "platform/start_command_line.h"

#include <vector>

#include "text/utf8.h"

namespace ta {

bool can_be_quoted_for_start(std::string_view target) {
  return target.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

std::optional<std::u16string> start_command_line(std::u16string_view program, std::string_view target) {
  if (!can_be_quoted_for_start(target)) return std::nullopt;
  std::vector<char16_t> wide_target;
  append_utf16_lossy(target, wide_target);
  std::u16string line;
  line.reserve(program.size() + wide_target.size() + 20);
  line += u'"';
  line += program;
  line += u"\" /C start \"\" \"";
  line.append(wide_target.data(), wide_target.size());
  line += u'"';
  return line;
}

}  // namespace ta
