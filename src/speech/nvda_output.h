// Speech and braille through the NVDA screen reader's controller client library.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

// Loads the first controller client library, of "nvdaControllerClient.dll",
// "nvdaControllerClient64.dll" and "nvdaControllerClient32.dll", that has the three
// required exports and under which NVDA answers as running; nullptr, with every
// library released again, when there is none.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_nvda(bool braille);

}  // namespace ta
