// The lock of a log as one: the lock named after the log's folder and name, and the one
// named after the file itself.
#pragma once

#include <memory>
#include <utility>

#include "platform/platform.h"

namespace ta {

// Both locks of a log as one: the folder's, then the file's. Held once both are held;
// busy while either is busy. Why this order cannot deadlock: see the developer guide.
class LogLockPair final : public LogLock {
 public:
  // `by_file` may be null: the log did not exist, or could not be told apart, at start-up.
  LogLockPair(std::unique_ptr<LogLock> by_name, std::unique_ptr<LogLock> by_file)
      : by_name_(std::move(by_name)), by_file_(std::move(by_file)) {}

  // Busy while either is busy. Otherwise a name taken by something else is said (the
  // other lock still counts); otherwise held when either is held.
  LockState try_take() override {
    const LockState name = by_name_->try_take();
    if (name == LockState::busy) return name;
    const LockState file = by_file_ ? by_file_->try_take() : LockState::unavailable;
    if (file == LockState::busy) return file;
    if (name == LockState::name_taken || file == LockState::name_taken) return LockState::name_taken;
    if (name == LockState::held || file == LockState::held) return LockState::held;
    return LockState::unavailable;
  }

 private:
  std::unique_ptr<LogLock> by_name_;
  std::unique_ptr<LogLock> by_file_;
};

}  // namespace ta
