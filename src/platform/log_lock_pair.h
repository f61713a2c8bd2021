// The lock of a log as one: the lock named after the log's path, and the ones named
// after its folder and after the file itself.
#pragma once

#include <memory>
#include <utility>

#include "platform/platform.h"

namespace ta {

// Two locks taken as one; the second may itself be a pair. A log has up to three: the
// one named after its path (the final path of its deepest existing folder and the rest
// as spelt), which names it the same before and after its folder is made; the one named
// after its folder's identity, which every spelling of an existing folder shares (a bind
// mount, a drive letter of its own); and the one named after the file's own identity,
// which a hard link in another folder, or under another name, shares. The bridge runs
// once it has all it could make, and waits while any is busy. Every bridge takes them in
// that order, and one that holds all of them never waits again, so no two bridges can
// each hold what the other waits for.
class LogLockPair final : public LogLock {
 public:
  // `by_file` may be null: what it would be named after did not exist, or could not be
  // told apart, at start-up.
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
