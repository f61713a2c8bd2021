// parse_arguments on any argument list (the input split at NUL bytes), against the
// rules stated plainly: a help argument anywhere asks for the usage text; otherwise
// "--braille" anywhere sets braille and the last other argument is the log path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/arguments.h"

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) texts.push_back(current);

  std::vector<std::filesystem::path> arguments(texts.begin(), texts.end());
  const auto result = ta::parse_arguments(arguments);

  bool help = false;
  bool braille = false;
  const std::string* path = nullptr;
  for (const auto& text : texts) {
    if (text == "-h" || text == "--help") help = true;
    if (text == "--braille") {
      braille = true;
    } else {
      path = &text;
    }
  }
  if (help) {
    check(std::holds_alternative<ta::UsageRequest>(result));
    return 0;
  }
  check(std::holds_alternative<ta::BridgeOptions>(result));
  const auto& options = std::get<ta::BridgeOptions>(result);
  check(options.braille == braille);
  check(options.log_path.has_value() == (path != nullptr));
  if (path != nullptr) check(options.log_path->native() == *path);
  return 0;
}
