// Speech and braille through the JAWS screen reader's automation object, with no file
// beside the bridge.
#pragma once

#include <functional>
#include <memory>

#include "platform/jaws_api.h"
#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// What the JAWS output stands on: whether JAWS's main window exists, and the making of
// its automation object. A test gives its own.
struct JawsSystem {
  std::function<bool()> window_present;
  std::function<std::unique_ptr<JawsApi>()> create_api;
};

// The real ones: jaws_window_present and create_jaws_api.
[[nodiscard]] JawsSystem system_jaws();

// While JAWS's main window exists, creates its automation object and yields the output
// "JAWS" over it, which stays active for as long as the window does; with `braille`,
// every line also goes to the braille display. nullptr without the window, and when
// the object cannot be created (then, with `notices`, the reason is told there).
// `system` is copied. Prints nothing.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_jaws(bool braille, ReaderNotices* notices = nullptr,
                                                       const JawsSystem& system = system_jaws());

}  // namespace ta
