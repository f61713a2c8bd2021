// Opens web addresses and the four known documents in the user's browser.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/platform.h"

namespace ta {

// A document that "@open" can name, and the file it is installed as.
struct KnownDocument {
  std::string_view key;
  std::string_view file_name;
};

inline constexpr KnownDocument KNOWN_DOCUMENTS[] = {
    {"manual_es", "MANUAL-USUARIO-ES.html"},
    {"manual_en", "MANUAL-USUARIO-EN.html"},
    {"teclas_es", "TECLAS-ES.html"},
    {"teclas_en", "TECLAS-EN.html"},
};

// The folder that may hold the documents inside the user's data folder and inside each
// system-wide data folder.
inline constexpr std::string_view DATA_SUBFOLDER = "TarvikRavora";

// Carries out one "@open" request; every outcome is one console line.
void open_target(std::string_view argument, Platform& platform);

// `text` without the characters of the Unicode White_Space property at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Where a document is looked for, in order: beside the executable, in the per-user
// folder, then in each system-wide data folder. A place that cannot be had is left out.
[[nodiscard]] std::vector<std::filesystem::path> document_candidates(
    std::string_view file_name, const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& user_data, std::span<const std::filesystem::path> shared_data = {});

}  // namespace ta
