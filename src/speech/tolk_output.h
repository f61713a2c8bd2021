// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

// Loads "Tolk.dll", calls Tolk_Load and keeps the library when Tolk_IsLoaded then
// answers true; nullptr, with the library released again, otherwise.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_tolk();

}  // namespace ta
