// Chooses the speech output: the first of NVDA, Tolk and the system voice that can be
// had, else the silent output.
#pragma once

#include <functional>
#include <memory>

#include "speech/speech_output.h"

namespace ta {

// A probe yields a new output, or nullptr with everything it acquired released again.
using OutputProbe = std::function<std::unique_ptr<SpeechOutput>(bool braille)>;

struct OutputProbes {
  OutputProbe nvda;
  OutputProbe tolk;
  OutputProbe system_voice;  // SAPI on Windows, Speech Dispatcher on Linux
};

// The real probes of this platform.
[[nodiscard]] OutputProbes default_probes();

// Tries the probes in order and returns the first output one yields; never fails.
[[nodiscard]] std::unique_ptr<SpeechOutput> select_output(bool braille, const OutputProbes& probes);
[[nodiscard]] std::unique_ptr<SpeechOutput> select_output(bool braille);

}  // namespace ta
