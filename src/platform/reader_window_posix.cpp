// No NVDA off Windows.
#include "platform/reader_window.h"

namespace ta {

bool nvda_window_present() { return false; }

}  // namespace ta
