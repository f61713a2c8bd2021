// The system's own voice, tried when no screen reader can be had: the SAPI voice on
// Windows, Speech Dispatcher on Linux.
#pragma once

#include <functional>
#include <memory>

#include "speech/speech_output.h"

namespace ta {

// A probe of the system voice: a new output, or nullptr with everything the attempt
// acquired released again.
using SystemVoiceProbe = std::function<std::unique_ptr<SpeechOutput>()>;

class ReaderNotices;

// Makes the probe once for the life of the selection: what it learns at one attempt
// (a daemon that hangs, a start command that still runs) shapes the next attempts.
// With `notices` (which must outlive the probe), it tells there what the player must
// know of the voice: too few descriptors, a daemon that lost its voice.
[[nodiscard]] SystemVoiceProbe system_voice_probe(ReaderNotices* notices = nullptr);

}  // namespace ta
