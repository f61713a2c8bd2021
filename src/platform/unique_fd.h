// An owner of one POSIX descriptor.
#pragma once

#include "platform/owned.h"

namespace ta {

struct DescriptorTraits {
  using Value = int;
  static constexpr int none() { return -1; }
  static constexpr bool valid(int fd) { return fd >= 0; }
  static void close(int fd);
};

// Owns one descriptor and closes it once, whichever way its owner ends.
using UniqueFd = Owned<DescriptorTraits>;

}  // namespace ta
