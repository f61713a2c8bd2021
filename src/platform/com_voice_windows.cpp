// The voice object through COM. Every call runs on the reader's thread that probed it, in
// the multithreaded apartment create joined; the voice speaks asynchronously on its own.
// sapi.h needs the COM types first.
#include <objbase.h>
#include <sapi.h>

#include "platform/com_calls_windows.h"
#include "platform/com_voice.h"

namespace ta {

static_assert(VOICE_SPEAK_ASYNC == SPF_ASYNC);
static_assert(VOICE_SPEAK_PURGE_BEFORE_SPEAK == SPF_PURGEBEFORESPEAK);
static_assert(VOICE_SPEAK_IS_NOT_XML == SPF_IS_NOT_XML);

const ComCalls& system_com_calls() {
  static const ComCalls calls{.initialize = &::CoInitializeEx,
                              .create_instance = &::CoCreateInstance,
                              .get_error_info = &::GetErrorInfo,
                              .class_from_prog_id = &::CLSIDFromProgID};
  return calls;
}

std::optional<ComVoice> ComVoice::create(const ComCalls& com) {
  // Already initialised, or in another apartment: the voice is tried all the same.
  com.initialize(nullptr, COINIT_MULTITHREADED);
  void* voice = nullptr;
  const HRESULT result = com.create_instance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice, &voice);
  if (FAILED(result)) {
    drop_pending_error(com);
    return std::nullopt;
  }
  if (voice == nullptr) return std::nullopt;
  return ComVoice(voice, com);
}

void ComVoice::speak(const char16_t* text, std::uint32_t flags) {
  const HRESULT result = static_cast<ISpVoice*>(voice_.get())
                             ->Speak(reinterpret_cast<const wchar_t*>(text), static_cast<DWORD>(flags), nullptr);
  if (FAILED(result)) drop_pending_error(*com_);
}

void ComReferenceTraits::close(void* object) { static_cast<IUnknown*>(object)->Release(); }

}  // namespace ta
