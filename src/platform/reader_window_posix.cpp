// No NVDA or JAWS off Windows.
#include "platform/reader_window.h"

namespace ta {

bool nvda_window_present() { return false; }

bool jaws_window_present() { return false; }

}  // namespace ta
