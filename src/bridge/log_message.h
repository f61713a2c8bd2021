// The bridge's one report: a fixed Spanish line on standard output behind "[ta-bridge] ".
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "text/utf8.h"

namespace ta {

// `text` as it may be shown on a terminal: valid UTF-8 in which every control
// character but TAB (C0, DEL and C1: ESC, BEL, CR, NUL and the rest) is U+FFFD, so that
// nothing the writer put in the log can move the cursor, ring, recolour or retitle the
// user's console, or split one console line into two.
[[nodiscard]] inline std::string console_safe_text(std::string_view text) {
  const std::string decoded = decode_utf8_lossy(text);
  std::string safe;
  safe.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      safe.append(REPLACEMENT_CHARACTER);
    } else if (byte == 0xC2 && i + 1 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the decoded text is valid, so the next byte continues this one.
      safe.append(REPLACEMENT_CHARACTER);
      ++i;
    } else {
      safe.push_back(decoded[i]);
    }
  }
  return safe;
}

inline void log_message(Platform& platform, std::string_view message) {
  std::string line = "[ta-bridge] ";
  line.append(console_safe_text(message));
  platform.write_console_line(line);
}

}  // namespace ta
