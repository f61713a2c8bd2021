// The silent output: the last resort, never active, so every check looks again for
// a reader.
#pragma once

#include "speech/speech_output.h"

namespace ta {

class NullOutput final : public SpeechOutput {
 public:
  [[nodiscard]] std::string_view name() const override { return "ninguno"; }
  void speak(std::string_view, bool) override {}
  void cancel() override {}
  [[nodiscard]] bool is_active() override { return false; }
};

}  // namespace ta
