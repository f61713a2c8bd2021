// Speech and braille through the NVDA screen reader's controller client library.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// Loads the first controller client library, of "nvdaControllerClient.dll",
// "nvdaControllerClient64.dll" and "nvdaControllerClient32.dll", that has the three
// required exports and under which NVDA answers as running; nullptr, with every
// library released again, when there is none. With `notices`, a library that is beside
// the bridge but cannot be used, or NVDA running with none of them there, is told there
// when no name could be used.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_nvda(bool braille, ReaderNotices* notices = nullptr);

}  // namespace ta
