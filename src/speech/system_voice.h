// The system's own voice, tried when no screen reader can be had: the SAPI voice on
// Windows, Speech Dispatcher on Linux.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

[[nodiscard]] std::unique_ptr<SpeechOutput> probe_system_voice();

}  // namespace ta
