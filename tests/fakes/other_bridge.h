// A lock of a log tried as another bridge would try it.
#pragma once

#include <filesystem>
#include <thread>

#include "platform/platform.h"

namespace ta::test_support {

// What another bridge finds when it tries the lock of `path`. On a thread of its own,
// since a Windows mutex is its owning thread's to take again.
inline LockState other_bridge_tries(const std::filesystem::path& path) {
  LockState state = LockState::unavailable;
  std::thread other([&] { state = system_platform().log_lock(path)->try_take(); });
  other.join();
  return state;
}

}  // namespace ta::test_support
