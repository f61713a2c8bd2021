// The system's lock of a log, one implementation per platform (log_lock_posix.cpp,
// log_lock_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace ta {

// The lock of the log at `log`, not yet taken; never null. What Platform::log_lock
// promises.
[[nodiscard]] std::unique_ptr<LogLock> open_log_lock(const std::filesystem::path& log);

}  // namespace ta
