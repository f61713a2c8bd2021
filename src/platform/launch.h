// Hands a target to the user's default handler: `cmd /C start` on Windows,
// `xdg-open` on Linux. Never waits for it; failures are dropped.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ta {

void launch_in_browser(std::string_view target, const std::optional<std::filesystem::path>& executable);

}  // namespace ta
