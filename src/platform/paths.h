// Paths as both platforms spell them: joining a folder and a name, finding a program in
// folders, and a path as text.
// Portable code over the native form of std::filesystem::path (narrow bytes on Linux,
// UTF-16 on Windows), so both targets test every rule.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ta {

// `folder` and `name` with one path separator between them (the platform's own: '/' on
// Linux, '\' on Windows), unless `folder` is empty or already ends in one ('/' counts on
// Windows too). `name` is ASCII. Nothing else is changed: unlike operator/, an
// absolute-looking `name` never replaces `folder`.
[[nodiscard]] std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);

// Finds a program: the first of `folders` that holds `name` as a file that `usable`
// accepts. An empty folder is passed over, as it would mean the working directory.
// Returns that file, joined as join_path joins; nothing when no folder holds one.
[[nodiscard]] std::optional<std::filesystem::path> find_program_in(std::span<const std::filesystem::path> folders,
                                                                   std::string_view name,
                                                                   bool (*usable)(const std::filesystem::path&));

// A path as UTF-8 text for the console; what is not valid text becomes U+FFFD.
[[nodiscard]] std::string display_text(const std::filesystem::path& path);

// The path as UTF-8 text, when it is valid text; nothing is replaced.
[[nodiscard]] std::optional<std::string> path_as_text(const std::filesystem::path& path);

}  // namespace ta
