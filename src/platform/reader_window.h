// Whether a screen reader shows itself by its main window, for telling the player that
// a reader runs which the bridge cannot reach.
#pragma once

namespace ta {

// True while NVDA's main window (class "wxWindowClassNR", title "NVDA") exists on this
// desktop. One look, which does not wait on the window's owner. Always false where
// there are no such windows.
[[nodiscard]] bool nvda_window_present();

}  // namespace ta
