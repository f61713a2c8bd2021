// The bridge's one report: a fixed Spanish line on standard output behind "[ta-bridge] ".
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ta {

inline void log_message(Platform& platform, std::string_view message) {
  std::string line = "[ta-bridge] ";
  line.append(message);
  platform.write_console_line(line);
}

}  // namespace ta
