#include "platform/launch.h"

namespace ta {

void launch_in_browser(std::string_view, const std::optional<std::filesystem::path>&) {}

}  // namespace ta
