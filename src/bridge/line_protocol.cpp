#include "bridge/line_protocol.h"

namespace ta {

void dispatch_line(std::string_view line, SpeechOutput& output, const OpenHandler& open_target) {
  if (line == "@cancel") {
    output.cancel();
    return;
  }
  if (line == "@ping") return;
  if (line.starts_with("@open\t")) {
    if (open_target) open_target(line.substr(6));
    return;
  }
  const std::size_t first_tab = line.find('\t');
  if (first_tab == std::string_view::npos) return;
  const std::size_t second_tab = line.find('\t', first_tab + 1);
  if (second_tab == std::string_view::npos) return;
  const std::string_view flag = line.substr(first_tab + 1, second_tab - first_tab - 1);
  const std::string_view text = line.substr(second_tab + 1);
  if (text.empty()) return;
  output.speak(text, flag == "1");
}

}  // namespace ta
