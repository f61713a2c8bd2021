// Paths as both platforms spell them: joining a folder and a name, and a path as text.
// Portable code over the native form of std::filesystem::path (narrow bytes on Linux,
// UTF-16 on Windows), so both targets test every rule.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ta {

// `folder` and `name` with one path separator between them (the platform's own: '/' on
// Linux, '\' on Windows), unless `folder` is empty or already ends in one ('/' counts on
// Windows too). `name` is ASCII. Nothing else is changed: unlike operator/, an
// absolute-looking `name` never replaces `folder`.
[[nodiscard]] std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);

// A path as UTF-8 text for the console; what is not valid text becomes U+FFFD.
[[nodiscard]] std::string display_text(const std::filesystem::path& path);

// The path as UTF-8 text, when it is valid text; nothing is replaced.
[[nodiscard]] std::optional<std::string> path_as_text(const std::filesystem::path& path);

}  // namespace ta
