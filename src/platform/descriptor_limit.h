// How many descriptors this process may hold open at once. POSIX only.
#pragma once

#include <optional>

namespace ta {

// The soft limit on open descriptors (RLIMIT_NOFILE); nothing when it is unlimited or
// cannot be read.
[[nodiscard]] std::optional<long> descriptor_limit();

}  // namespace ta
