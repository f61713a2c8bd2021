#include "speech/nvda_output.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/abi.h"
#include "speech/dynamic_library.h"
#include "speech/library_diagnosis.h"
#include "speech/wide_text.h"

namespace ta {

namespace {

class NvdaOutput final : public SpeechOutput {
 public:
  // The controller client's exports: __stdcall, a 32-bit status, UTF-16 text.
  using TestIfRunning = std::uint32_t TA_STDCALL();
  using SpeakText = std::uint32_t TA_STDCALL(const char16_t* text);
  using CancelSpeech = std::uint32_t TA_STDCALL();
  using BrailleMessage = std::uint32_t TA_STDCALL(const char16_t* text);

  NvdaOutput(TestIfRunning* test_if_running, SpeakText* speak_text, CancelSpeech* cancel_speech, DynamicLibrary library,
             BrailleMessage* braille_message, bool braille)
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
  WideText wide_;  // the text of the last line, its memory reused by the next
};

// The same output through the bridge's own client of NVDA's interface.
class NvdaRpcOutput final : public SpeechOutput {
 public:
  NvdaRpcOutput(std::unique_ptr<NvdaRpcClient> client, bool braille) : client_(std::move(client)), braille_(braille) {}

  [[nodiscard]] std::string_view name() const override { return "NVDA"; }
  // As the library's: cancel first when interrupting, speak, braille when switched on.
  void speak(std::string_view text, bool interrupt) override;
  void cancel() override;
  // One call to NVDA: true while it answers as running.
  [[nodiscard]] bool is_active() override;

 private:
  std::unique_ptr<NvdaRpcClient> client_;
  bool braille_;
  WideText wide_;  // the text of the last line, its memory reused by the next
};

constexpr std::array<std::string_view, 3> LIBRARY_NAMES = {
    "nvdaControllerClient.dll",
    "nvdaControllerClient64.dll",
    "nvdaControllerClient32.dll",
};

constexpr std::uint32_t RUNNING = 0;

void NvdaOutput::speak(std::string_view text, bool interrupt) {
  const char16_t* const wide = wide_.convert(text);
  if (interrupt) cancel_speech_();
  speak_text_(wide);
  if (braille_ && braille_message_ != nullptr) braille_message_(wide);
}

void NvdaOutput::cancel() { cancel_speech_(); }

bool NvdaOutput::is_active() { return test_if_running_() == RUNNING; }

void NvdaRpcOutput::speak(std::string_view text, bool interrupt) {
  const char16_t* const wide = wide_.convert(text);
  if (interrupt) client_->cancel_speech();
  client_->speak_text(wide);
  if (braille_) client_->braille_message(wide);
}

void NvdaRpcOutput::cancel() { client_->cancel_speech(); }

bool NvdaRpcOutput::is_active() { return client_->test_if_running() == RUNNING; }

std::unique_ptr<NvdaRpcOutput> probe_own_client(bool braille, const NvdaOwnClient& own) {
  auto client = own.connect();
  if (!client) return nullptr;
  // Whatever failed (NVDA not serving yet, restarting, refusing us) is only not running.
  if ((*client)->test_if_running() != RUNNING) return nullptr;
  return std::make_unique<NvdaRpcOutput>(std::move(*client), braille);
}

std::unique_ptr<NvdaOutput> probe_library(std::string_view file_name, bool braille, ReaderFindings& findings) {
  auto library = DynamicLibrary::load(file_name);
  if (!library) {
    findings.load_failed(file_name, library.error());
    return nullptr;
  }
  auto test_if_running = library->resolve_function<NvdaOutput::TestIfRunning>("nvdaController_testIfRunning");
  auto speak_text = library->resolve_function<NvdaOutput::SpeakText>("nvdaController_speakText");
  auto cancel_speech = library->resolve_function<NvdaOutput::CancelSpeech>("nvdaController_cancelSpeech");
  // Looked up whether or not braille is on; a library without it still speaks.
  auto braille_message = library->resolve_function<NvdaOutput::BrailleMessage>("nvdaController_brailleMessage");
  // Returning releases the library.
  if (!test_if_running || !speak_text || !cancel_speech) {
    findings.function_missing(file_name);
    return nullptr;
  }
  findings.usable();
  if ((*test_if_running)() != RUNNING) return nullptr;
  return std::make_unique<NvdaOutput>(*test_if_running, *speak_text, *cancel_speech, std::move(*library),
                                      braille_message ? *braille_message : nullptr, braille);
}

}  // namespace

std::unique_ptr<SpeechOutput> probe_nvda(bool braille, ReaderNotices* notices, const NvdaOwnClient& own) {
  ReaderFindings findings;
  for (const std::string_view file_name : LIBRARY_NAMES) {
    if (auto output = probe_library(file_name, braille, findings)) return output;
  }
  // NVDA shows its window while it runs; without it nothing is asked, so that a
  // machine without NVDA sees no RPC call.
  const bool window = own.window_present();
  if (window) {
    if (auto output = probe_own_client(braille, own)) return output;
  }
  // A library that could not be used matters only now that the own client could not
  // be used either.
  if (notices != nullptr) {
    findings.report(*notices);
    if (findings.none_present() && window) notices->add(nvda_without_library_line());
  }
  return nullptr;
}

}  // namespace ta
