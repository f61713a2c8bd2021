// The SAPI voice: lines handed to the system's voice object, asynchronously and always
// as plain text.
#include "speech/sapi_output.h"

#include <utility>
#include <vector>

#include "speech/system_voice.h"
#include "speech/wide_text.h"

namespace ta {

namespace {

class SapiOutput final : public SpeechOutput {
 public:
  explicit SapiOutput(ComVoice voice) : voice_(std::move(voice)) {}

  [[nodiscard]] std::string_view name() const override { return "SAPI"; }

  // Asynchronous, and always plain text: a line is never read as SAPI's markup.
  void speak(std::string_view text, bool interrupt) override {
    std::uint32_t flags = VOICE_SPEAK_ASYNC | VOICE_SPEAK_IS_NOT_XML;
    if (interrupt) flags |= VOICE_SPEAK_PURGE_BEFORE_SPEAK;
    voice_.speak(wide_.convert(text), flags);
  }

  void cancel() override { voice_.speak(wide_.convert({}), VOICE_SPEAK_ASYNC | VOICE_SPEAK_PURGE_BEFORE_SPEAK); }

  // Once chosen, the voice stays for the life of the process.
  [[nodiscard]] bool is_active() override { return true; }

 private:
  ComVoice voice_;
  WideText wide_;  // the text being handed over, its memory reused by the next
};

}  // namespace

std::unique_ptr<SpeechOutput> probe_sapi(const ComCalls& com) {
  auto voice = ComVoice::create(com);
  if (!voice) return nullptr;
  return std::make_unique<SapiOutput>(std::move(*voice));
}

SystemVoiceProbe system_voice_probe() {
  return [] { return probe_sapi(system_com_calls()); };
}

}  // namespace ta
