// The Documents folder named in an XDG user-dirs file (user-dirs.dirs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ta {

// Finds XDG_DOCUMENTS_DIR in the text of a user-dirs file. Its value is a quoted
// "$HOME/..." (with `home` put in place of $HOME) or an absolute path; anything else
// is not used, nor is a value holding a NUL.
[[nodiscard]] std::optional<std::string> xdg_documents_dir(std::string_view user_dirs, std::string_view home);

}  // namespace ta
