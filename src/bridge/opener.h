// Opens web addresses and the four known documents in the user's browser.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace ta {

// Carries out one "@open" request; every outcome is one console line.
void open_target(std::string_view argument, Platform& platform);

}  // namespace ta
