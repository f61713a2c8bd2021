// The one interface through which the bridge speaks.
#pragma once

#include <string_view>

namespace ta {

class SpeechOutput {
 public:
  // Gives back what the output holds (a library, a COM reference).
  virtual ~SpeechOutput() = default;
  // The constant display name of the kind, the same for every object of it.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Speaks valid, non-empty UTF-8 text; with `interrupt`, what is being said stops
  // first. Every failure inside is swallowed.
  virtual void speak(std::string_view text, bool interrupt) = 0;
  // Stops the speech in progress.
  virtual void cancel() = 0;
  // Whether the output is still usable; asked at each periodic check.
  [[nodiscard]] virtual bool is_active() = 0;
};

}  // namespace ta
