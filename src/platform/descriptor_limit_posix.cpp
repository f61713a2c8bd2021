#include <sys/resource.h>

#include "platform/descriptor_limit.h"

namespace ta {

std::optional<long> descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace ta
