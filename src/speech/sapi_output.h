// Speech through the SAPI voice of Windows, a COM object.
#pragma once

#include <memory>

#include "platform/com_voice.h"
#include "speech/speech_output.h"

namespace ta {

// Puts the calling thread into the multithreaded apartment (never undone, whatever the
// answer) and creates a voice object through `com` (system_com_calls(), or a test's
// stand-in, which must outlive the output). Nothing when it cannot be created; the
// thread's pending error object is released then. Prints nothing.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_sapi(const ComCalls& com);

}  // namespace ta
