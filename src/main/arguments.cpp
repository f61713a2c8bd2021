#include "main/arguments.h"

#include <string>

namespace ta {

namespace {
bool is(const std::filesystem::path& argument, std::string_view option) {
  // Options are ASCII, so comparing unit by unit works for narrow and wide paths alike.
  const auto& native = argument.native();
  if (native.size() != option.size()) return false;
  for (std::size_t i = 0; i < option.size(); ++i) {
    if (native[i] != static_cast<std::filesystem::path::value_type>(option[i])) return false;
  }
  return true;
}
}  // namespace

std::variant<BridgeOptions, UsageRequest> parse_arguments(std::span<const std::filesystem::path> arguments) {
  BridgeOptions options;
  for (const auto& argument : arguments) {
    if (is(argument, "-h") || is(argument, "--help")) return UsageRequest{};
    if (is(argument, "--braille")) {
      options.braille = true;
    } else {
      options.log_path = argument;
    }
  }
  return options;
}

void print_usage(Platform& platform) {
  platform.write_console_line(std::string("ta-bridge ") + std::string(BRIDGE_VERSION) +
                              " \xE2\x80\x94 puente de voz de Tarvik Vodura");
  platform.write_console_line("Uso: " + std::string(PROGRAM_FILE_NAME) + " [ruta_del_log] [--braille]");
}

}  // namespace ta
