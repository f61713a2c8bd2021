// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// Loads "Tolk.dll", calls Tolk_Load, lets Tolk fall back on the system voice while no
// reader runs (Tolk_TrySAPI, when the library has it) and keeps the library when
// Tolk_IsLoaded then answers true; nullptr, with the library released again,
// otherwise. With `notices`, a "Tolk.dll" beside the bridge that cannot be used is told
// there.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_tolk(ReaderNotices* notices = nullptr);

}  // namespace ta
