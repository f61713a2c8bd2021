// Speech and braille through the NVDA screen reader's controller client library.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

// Loads the first controller client library under which NVDA answers as running.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_nvda(bool braille);

}  // namespace ta
