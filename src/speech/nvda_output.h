// Speech and braille through the NVDA screen reader's controller client library.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/abi.h"
#include "speech/dynamic_library.h"
#include "speech/speech_output.h"

namespace ta {

class NvdaOutput final : public SpeechOutput {
 public:
  // The controller client's exports: __stdcall, a 32-bit status, UTF-16 text.
  using TestIfRunning = std::uint32_t TA_STDCALL();
  using SpeakText = std::uint32_t TA_STDCALL(const char16_t* text);
  using CancelSpeech = std::uint32_t TA_STDCALL();
  using BrailleMessage = std::uint32_t TA_STDCALL(const char16_t* text);

  NvdaOutput(TestIfRunning* test_if_running, SpeakText* speak_text, CancelSpeech* cancel_speech,
             DynamicLibrary library, BrailleMessage* braille_message, bool braille)
      : test_if_running_(test_if_running),
        speak_text_(speak_text),
        cancel_speech_(cancel_speech),
        library_(std::move(library)),
        braille_message_(braille_message),
        braille_(braille) {}

  [[nodiscard]] std::string_view name() const override { return "NVDA"; }
  // Cancels first when interrupting, speaks, then shows the same text in braille when
  // braille is switched on and the library can do it. Statuses are ignored.
  void speak(std::string_view text, bool interrupt) override;
  void cancel() override;
  // One call into the library: true while NVDA answers as running.
  [[nodiscard]] bool is_active() override;

 private:
  TestIfRunning* test_if_running_;
  SpeakText* speak_text_;
  CancelSpeech* cancel_speech_;
  DynamicLibrary library_;
  BrailleMessage* braille_message_;  // null when the library does not export it
  bool braille_;
  std::vector<char16_t> wide_;  // the text of the last line, its memory reused by the next
};

// Loads the first controller client library, of "nvdaControllerClient.dll",
// "nvdaControllerClient64.dll" and "nvdaControllerClient32.dll", that has the three
// required exports and under which NVDA answers as running; nullptr, with every
// library released again, when there is none.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_nvda(bool braille);

}  // namespace ta
