// Chooses the speech output: the first of NVDA, Tolk, JAWS and the system voice that
// can be had, else the silent output.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// A probe yields a new output, or nullptr with everything it acquired released again.
// A whole selection has the same form: the bridge is handed one as its selector.
using OutputProbe = std::function<std::unique_ptr<SpeechOutput>(bool braille)>;

// The probes in the order they are tried. An empty probe is passed over.
using OutputProbes = std::vector<OutputProbe>;

// The real probes of this platform: NVDA, Tolk, JAWS (Windows only, through its own
// automation object), then the system voice (SAPI on Windows, Speech Dispatcher on Linux). Made once and kept for every
// selection: the system voice's probe remembers a daemon that hangs or a start command that still runs, so that it is
// not waited for again at every check. With `notices` (which must outlive the probes), the readers' probes tell there
// why a library present cannot be used.
[[nodiscard]] OutputProbes default_probes(ReaderNotices* notices = nullptr);

// Tries the probes in order and returns the first output one yields; never fails.
[[nodiscard]] std::unique_ptr<SpeechOutput> select_output(bool braille, const OutputProbes& probes);

}  // namespace ta
