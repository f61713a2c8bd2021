// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// Loads "Tolk.dll" and calls Tolk_Load. Lets Tolk fall back on the system voice while
// no reader runs (Tolk_TrySAPI, when the library has it). Returns the output when
// Tolk_IsLoaded then answers true; otherwise nullptr, the library released again. With `notices`, a "Tolk.dll" beside
// the bridge that cannot be used is told there.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_tolk(ReaderNotices* notices = nullptr);

}  // namespace ta
