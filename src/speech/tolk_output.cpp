#include "speech/tolk_output.h"

#include "speech/wide_text.h"

namespace ta {

static_assert(sizeof(bool) == 1, "Tolk's boolean is one byte");

void TolkOutput::speak(std::string_view text, bool interrupt) {
  to_wide_nul(text, wide_);
  output_(wide_.data(), interrupt);
}

void TolkOutput::cancel() { silence_(); }

bool TolkOutput::is_active() { return is_loaded_(); }

std::unique_ptr<SpeechOutput> probe_tolk() {
  auto library = DynamicLibrary::load("Tolk.dll");
  if (!library) return nullptr;
  // In this order, and no further than the first one missing; returning releases the library.
  auto load = library->resolve_function<TolkOutput::Load>("Tolk_Load");
  if (!load) return nullptr;
  auto output = library->resolve_function<TolkOutput::Output>("Tolk_Output");
  if (!output) return nullptr;
  auto silence = library->resolve_function<TolkOutput::Silence>("Tolk_Silence");
  if (!silence) return nullptr;
  auto is_loaded = library->resolve_function<TolkOutput::IsLoaded>("Tolk_IsLoaded");
  if (!is_loaded) return nullptr;
  (*load)();
  if (!(*is_loaded)()) return nullptr;
  return std::make_unique<TolkOutput>(*output, *silence, *is_loaded, std::move(*library));
}

}  // namespace ta
