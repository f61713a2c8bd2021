// Where the bridge looks for the log when it is given none.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace ta {

// `ta-speech.log` in the folder `Tarvik` of the user's Documents folder, or the bare
// relative `ta-speech.log` when the system cannot say where that folder is. Neither
// need exist yet.
[[nodiscard]] std::filesystem::path default_log_path(Platform& platform);

}  // namespace ta
