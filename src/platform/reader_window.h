// Whether a screen reader shows itself by its main window: for telling the player that
// a reader runs which the bridge cannot reach, and for following a reader that has no
// other way to say that it runs.
#pragma once

namespace ta {

// True while NVDA's main window (class "wxWindowClassNR", title "NVDA") exists on this
// desktop. One look, which does not wait on the window's owner. Always false where
// there are no such windows.
[[nodiscard]] bool nvda_window_present();

// True while JAWS's main window (class "JFWUI2") exists on this desktop. One look, as
// above; always false where there are no such windows.
[[nodiscard]] bool jaws_window_present();

}  // namespace ta
