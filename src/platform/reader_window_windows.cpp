// The readers' main windows through FindWindowW, which reads the window list and sends the
// window no message, so a reader that hangs cannot hold the bridge.
#include <windows.h>

#include "platform/reader_window.h"

namespace ta {

bool nvda_window_present() { return ::FindWindowW(L"wxWindowClassNR", L"NVDA") != nullptr; }

bool jaws_window_present() { return ::FindWindowW(L"JFWUI2", nullptr) != nullptr; }

}  // namespace ta
