// The command line: an optional log path and "--braille"; "-h" or "--help" asks for
// the usage text.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <variant>

#include "platform/platform.h"

namespace ta {

// Given by the build (cmake/version.cmake), the one place the version is kept.
inline constexpr std::string_view BRIDGE_VERSION = TA_BRIDGE_VERSION;

// The executable's file name as the user types it: Windows paths are wide and carry the
// ".exe", POSIX paths are narrow and carry none.
inline constexpr std::string_view PROGRAM_FILE_NAME =
    sizeof(std::filesystem::path::value_type) == 1 ? "ta-bridge" : "ta-bridge.exe";

struct BridgeOptions {
  std::optional<std::filesystem::path> log_path;
  bool braille = false;
};

struct UsageRequest {};

// `arguments` are those after the program name. The last path wins; nothing is validated.
[[nodiscard]] std::variant<BridgeOptions, UsageRequest> parse_arguments(
    std::span<const std::filesystem::path> arguments);

void print_usage(Platform& platform);

}  // namespace ta
