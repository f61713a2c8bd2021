// Processors without forms of their own use the portable ones.
#include "text/fast_paths.h"

namespace ta {

const FastPaths& fast_paths() {
  static const FastPaths none;
  return none;
}

}  // namespace ta
