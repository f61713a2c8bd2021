// Speech through the SAPI voice of Windows, a COM object.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#include <memory>

#include "speech/speech_output.h"

namespace ta {

// The voice object and the interface the bridge asks it for.
inline constexpr CLSID CLSID_SpVoice = {0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
inline constexpr IID IID_ISpVoice = {0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};

// The COM functions the probe and the output call, so that a test can stand in for COM.
struct ComCalls {
  decltype(&::CoInitializeEx) initialize;
  decltype(&::CoCreateInstance) create_instance;
  decltype(&::GetErrorInfo) get_error_info;
};

// The system's own COM functions.
[[nodiscard]] ComCalls system_com_calls();

// Puts the calling thread into the multithreaded apartment (never undone, whatever the
// answer) and creates a voice object. Nothing when it cannot be created; the thread's
// pending error object is released then. Prints nothing.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_sapi(const ComCalls& com);

}  // namespace ta
