#include "speech/nvda_output.h"

#include <array>

#include "speech/wide_text.h"

namespace ta {

namespace {

constexpr std::array<std::string_view, 3> LIBRARY_NAMES = {
    "nvdaControllerClient.dll",
    "nvdaControllerClient64.dll",
    "nvdaControllerClient32.dll",
};

constexpr std::uint32_t RUNNING = 0;

std::unique_ptr<NvdaOutput> probe_library(std::string_view file_name, bool braille) {
  auto library = DynamicLibrary::load(file_name);
  if (!library) return nullptr;
  auto test_if_running = library->resolve_function<NvdaOutput::TestIfRunning>("nvdaController_testIfRunning");
  auto speak_text = library->resolve_function<NvdaOutput::SpeakText>("nvdaController_speakText");
  auto cancel_speech = library->resolve_function<NvdaOutput::CancelSpeech>("nvdaController_cancelSpeech");
  // Looked up whether or not braille is on; a library without it still speaks.
  auto braille_message = library->resolve_function<NvdaOutput::BrailleMessage>("nvdaController_brailleMessage");
  // Returning releases the library.
  if (!test_if_running || !speak_text || !cancel_speech) return nullptr;
  if ((*test_if_running)() != RUNNING) return nullptr;
  return std::make_unique<NvdaOutput>(*test_if_running, *speak_text, *cancel_speech, std::move(*library),
                                      braille_message ? *braille_message : nullptr, braille);
}

}  // namespace

void NvdaOutput::speak(std::string_view text, bool interrupt) {
  to_wide_nul(text, wide_);
  if (interrupt) cancel_speech_();
  speak_text_(wide_.data());
  if (braille_ && braille_message_ != nullptr) braille_message_(wide_.data());
}

void NvdaOutput::cancel() { cancel_speech_(); }

bool NvdaOutput::is_active() { return test_if_running_() == RUNNING; }

std::unique_ptr<SpeechOutput> probe_nvda(bool braille) {
  for (const std::string_view file_name : LIBRARY_NAMES) {
    if (auto output = probe_library(file_name, braille)) return output;
  }
  return nullptr;
}

}  // namespace ta
