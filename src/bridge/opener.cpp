#include "bridge/opener.h"

#include "bridge/log_message.h"

namespace ta {

namespace {

// Every character with the White_Space property, encoded as UTF-8.
// clang-format off
constexpr std::string_view WHITE_SPACE[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",                                      // U+0085
    "\xC2\xA0",                                      // U+00A0
    "\xE1\x9A\x80",                                  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",  // U+2000 to U+200A
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8",                                  // U+2028
    "\xE2\x80\xA9",                                  // U+2029
    "\xE2\x80\xAF",                                  // U+202F
    "\xE2\x81\x9F",                                  // U+205F
    "\xE3\x80\x80",                                  // U+3000
};
// clang-format on

// Every encoding begins with a byte that cannot continue a character, so a match
// at either end of valid UTF-8 is always a whole character.
std::size_t white_space_prefix(std::string_view text) {
  for (auto space : WHITE_SPACE)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (auto space : WHITE_SPACE)
    if (text.ends_with(space)) return space.size();
  return 0;
}

const KnownDocument* find_document(std::string_view key) {
  for (const auto& document : KNOWN_DOCUMENTS)
    if (document.key == key) return &document;
  return nullptr;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (const std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::filesystem::path> document_candidates(std::string_view file_name,
                                                       const std::optional<std::filesystem::path>& executable,
                                                       const std::optional<std::filesystem::path>& user_data,
                                                       std::span<const std::filesystem::path> shared_data) {
  std::vector<std::filesystem::path> candidates;
  if (executable) {
    const auto folder = executable->parent_path();
    if (!folder.empty()) candidates.push_back(join_path(folder, file_name));
  }
  if (user_data) candidates.push_back(join_path(join_path(*user_data, DATA_SUBFOLDER), file_name));
  for (const auto& folder : shared_data) candidates.push_back(join_path(join_path(folder, DATA_SUBFOLDER), file_name));
  return candidates;
}

void open_target(std::string_view argument, Platform& platform) {
  const std::string_view target = trim_white_space(argument);

  if (target.starts_with("http://") || target.starts_with("https://")) {
    log_message(platform, "Abriendo URL en el navegador: " + std::string(target));
    platform.launch_in_browser(target);
    return;
  }

  const KnownDocument* document = find_document(target);
  if (document == nullptr) {
    log_message(platform, "@open: documento desconocido '" + std::string(target) + "'");
    return;
  }

  const auto candidates = document_candidates(document->file_name, platform.executable_path(),
                                              platform.user_data_folder(), platform.shared_data_folders());
  for (const auto& candidate : candidates) {
    if (!platform.path_exists(candidate)) continue;
    log_message(platform, "Abriendo en el navegador: " + display_text(candidate));
    // A path that is not valid text cannot be handed on as text; it is shown all the same.
    if (auto text = path_as_text(candidate)) platform.launch_in_browser(*text);
    return;
  }
  log_message(platform, "@open: no se encontro '" + std::string(document->file_name) + "' (buscado en " +
                            std::to_string(candidates.size()) + " rutas)");
}

}  // namespace ta
