// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/abi.h"
#include "speech/dynamic_library.h"
#include "speech/speech_output.h"

namespace ta {

class TolkOutput final : public SpeechOutput {
 public:
  // Tolk's exports: __cdecl, a one-byte boolean, UTF-16 text.
  using Load = void TA_CDECL();
  using Output = bool TA_CDECL(const char16_t* text, bool interrupt);
  using Silence = bool TA_CDECL();
  using IsLoaded = bool TA_CDECL();

  TolkOutput(Output* output, Silence* silence, IsLoaded* is_loaded, DynamicLibrary library)
      : output_(output), silence_(silence), is_loaded_(is_loaded), library_(std::move(library)) {}

  [[nodiscard]] std::string_view name() const override { return "Tolk"; }
  // One call: Tolk itself stops what is being said when interrupting.
  void speak(std::string_view text, bool interrupt) override;
  void cancel() override;
  [[nodiscard]] bool is_active() override;

 private:
  Output* output_;
  Silence* silence_;
  IsLoaded* is_loaded_;
  DynamicLibrary library_;
  std::vector<char16_t> wide_;  // the text of the last line, its memory reused by the next
};

// Loads "Tolk.dll", calls Tolk_Load and keeps the library when Tolk_IsLoaded then
// answers true; nullptr, with the library released again, otherwise.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_tolk();

}  // namespace ta
