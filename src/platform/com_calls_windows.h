// The COM functions behind ComVoice, and the object and interface it asks for.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#include "platform/com_voice.h"

namespace ta {

// The voice object and the interface the bridge asks it for.
inline constexpr CLSID CLSID_SpVoice = {0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
inline constexpr IID IID_ISpVoice = {0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};

struct ComCalls {
  decltype(&::CoInitializeEx) initialize;
  decltype(&::CoCreateInstance) create_instance;
  decltype(&::GetErrorInfo) get_error_info;
};

}  // namespace ta
