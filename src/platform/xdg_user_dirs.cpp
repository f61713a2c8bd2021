#include "platform/xdg_user_dirs.h"

namespace ta {

namespace {
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<std::string> xdg_documents_dir(std::string_view user_dirs, std::string_view home) {
  std::optional<std::string> found;
  while (!user_dirs.empty()) {
    const std::size_t eol = user_dirs.find('\n');
    std::string_view line = trim_blanks(user_dirs.substr(0, eol));
    user_dirs = eol == std::string_view::npos ? std::string_view{} : user_dirs.substr(eol + 1);
    constexpr std::string_view KEY = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(KEY)) continue;
    line.remove_prefix(KEY.size());
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    line = line.substr(1, line.size() - 2);
    // No path holds a NUL: a value with one is not a folder's name.
    if (line.find('\0') != std::string_view::npos) continue;
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
    if (value.starts_with("$HOME/") || value == "$HOME") {
      if (home.empty()) continue;
      value = std::string(home) + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    found = std::move(value);  // the last assignment in the file wins, as in the shell
  }
  return found;
}

}  // namespace ta
