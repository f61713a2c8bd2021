// The names of the mutexes that make a log's lock on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ta {

// The name of the mutex that the log at `log` is locked by first, through the final
// path of its deepest existing folder and the rest of its path (Local\ta-bridge-<hash>);
// none when the path cannot be made full.
[[nodiscard]] std::optional<std::wstring> path_lock_name(const std::filesystem::path& log);
// The name of the mutex that the log at `log` is locked by through its folder's
// identity and its name; none while the folder does not exist.
[[nodiscard]] std::optional<std::wstring> folder_lock_name(const std::filesystem::path& log);
// The name of the mutex that the file now at `log` is locked by through its own
// identity; none while no plain file is there.
[[nodiscard]] std::optional<std::wstring> file_lock_name(const std::filesystem::path& log);

}  // namespace ta
