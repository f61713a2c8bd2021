#include "speech/tolk_output.h"

#include <string_view>
#include <vector>

#include "platform/abi.h"
#include "speech/dynamic_library.h"
#include "speech/wide_text.h"

namespace ta {

static_assert(sizeof(bool) == 1, "Tolk's boolean is one byte");

namespace {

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
  WideText wide_;  // the text of the last line, its memory reused by the next
};

void TolkOutput::speak(std::string_view text, bool interrupt) {
  output_(wide_.convert(text), interrupt);
}

void TolkOutput::cancel() { silence_(); }

bool TolkOutput::is_active() { return is_loaded_(); }

}  // namespace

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
