// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <memory>

#include "speech/speech_output.h"

namespace ta {

[[nodiscard]] std::unique_ptr<SpeechOutput> probe_tolk();

}  // namespace ta
