// The COM functions behind ComVoice and JawsApi, and the voice object and interface
// the bridge asks for.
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
  decltype(&::CLSIDFromProgID) class_from_prog_id;  // only an object found by its ProgID
};

// After a failed call COM may leave an error object for the thread; nobody reads it,
// but it is taken and released so that it is not kept.
inline void drop_pending_error(const ComCalls& com) {
  IErrorInfo* error = nullptr;
  com.get_error_info(0, &error);
  if (error != nullptr) error->Release();
}

}  // namespace ta
