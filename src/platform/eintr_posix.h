// System calls that a signal may interrupt, made again until they end otherwise.
#pragma once

#include <errno.h>

#include <concepts>

namespace ta {

// Calls `call` until it does not fail with EINTR. Returns what the last call returned.
// On failure errno is the last call's own. `call` returns a signed count or descriptor,
// negative on failure, as POSIX calls do.
template <std::invocable Call>
[[nodiscard]] auto retry_on_eintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace ta
