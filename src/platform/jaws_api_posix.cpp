// No JAWS off Windows.
#include "platform/jaws_api.h"

namespace ta {

std::unique_ptr<JawsApi> create_jaws_api() { return nullptr; }

}  // namespace ta
