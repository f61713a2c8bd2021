#include "bridge/start_command_line.h"

#include "speech/wide_text.h"

namespace ta {

std::optional<std::u16string> start_command_line(std::u16string_view program, std::string_view target) {
  if (target.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos) return std::nullopt;
  const auto wide_target = to_wide_nul(target);
  std::u16string line;
  line.reserve(program.size() + wide_target.size() + 20);
  line += u'"';
  line += program;
  line += u"\" /C start \"\" \"";
  line.append(wide_target.data(), wide_target.size() - 1);
  line += u'"';
  return line;
}

}  // namespace ta
