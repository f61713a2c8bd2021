#include "bridge/opener.h"

namespace ta {

void open_target(std::string_view, Platform&) {}

}  // namespace ta
