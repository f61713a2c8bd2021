// The one owner of a system resource (a descriptor, a kernel handle), for every path of
// the platform layer that would otherwise close one by hand.
#pragma once

#include <utility>

namespace ta {

// Owns one resource and closes it once, whichever way its owner ends. `Traits` gives
// the resource's type (`Value`), the value that holds none (`none()`), whether a value
// is one (`valid`) and how to close it (`close`).
template <typename Traits>
class Owned {
 public:
  using Value = typename Traits::Value;

  Owned() = default;
  explicit Owned(Value value) : value_(value) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  [[nodiscard]] Value get() const { return value_; }
  [[nodiscard]] bool valid() const { return Traits::valid(value_); }
  // Closes the resource held, if any.
  void reset() {
    if (valid()) Traits::close(value_);
    value_ = Traits::none();
  }
  // Gives the resource up without closing it; whoever takes it closes it.
  [[nodiscard]] Value release() { return std::exchange(value_, Traits::none()); }

 private:
  Value value_ = Traits::none();
};

}  // namespace ta
