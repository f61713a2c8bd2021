// The SAPI voice. Every call runs on the bridge's one thread, in the multithreaded
// apartment the probe joined; the voice speaks asynchronously on its own.
#include "speech/sapi_output.h"

#include <sapi.h>

#include <utility>

#include "speech/system_voice.h"
#include "speech/wide_text.h"

namespace ta {

namespace {

// After a failed call COM may leave an error object for the thread; nobody reads it,
// but it is taken and released so that it is not kept.
void drop_pending_error(const ComCalls& com) {
  IErrorInfo* error = nullptr;
  com.get_error_info(0, &error);
  if (error != nullptr) error->Release();
}

class SapiOutput final : public SpeechOutput {
 public:
  SapiOutput(ISpVoice* voice, const ComCalls& com) : voice_(voice), com_(com) {}
  SapiOutput(const SapiOutput&) = delete;
  SapiOutput& operator=(const SapiOutput&) = delete;
  ~SapiOutput() override { voice_->Release(); }

  [[nodiscard]] std::string_view name() const override { return "SAPI"; }

  // Asynchronous, and always plain text: a line is never read as SAPI's markup.
  void speak(std::string_view text, bool interrupt) override {
    DWORD flags = SPF_ASYNC | SPF_IS_NOT_XML;
    if (interrupt) flags |= SPF_PURGEBEFORESPEAK;
    to_wide_nul(text, wide_);
    say(flags);
  }

  void cancel() override {
    to_wide_nul({}, wide_);
    say(SPF_ASYNC | SPF_PURGEBEFORESPEAK);
  }

  // Once chosen, the voice stays for the life of the process.
  [[nodiscard]] bool is_active() override { return true; }

 private:
  void say(DWORD flags) {
    const HRESULT result = voice_->Speak(reinterpret_cast<const wchar_t*>(wide_.data()), flags, nullptr);
    if (FAILED(result)) drop_pending_error(com_);
  }

  ISpVoice* voice_;
  ComCalls com_;
  std::vector<char16_t> wide_;  // the text being handed over, its memory reused by the next
};

}  // namespace

ComCalls system_com_calls() {
  return ComCalls{.initialize = &::CoInitializeEx, .create_instance = &::CoCreateInstance,
                  .get_error_info = &::GetErrorInfo};
}

std::unique_ptr<SpeechOutput> probe_sapi(const ComCalls& com) {
  // Already initialised, or in another apartment: the voice is tried all the same.
  com.initialize(nullptr, COINIT_MULTITHREADED);
  void* voice = nullptr;
  const HRESULT result = com.create_instance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice, &voice);
  if (FAILED(result)) {
    drop_pending_error(com);
    return nullptr;
  }
  if (voice == nullptr) return nullptr;
  return std::make_unique<SapiOutput>(static_cast<ISpVoice*>(voice), com);
}

SystemVoiceProbe system_voice_probe() {
  return [] { return probe_sapi(system_com_calls()); };
}

}  // namespace ta
