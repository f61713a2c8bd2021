#include "speech/tolk_output.h"

#include <string_view>
#include <vector>

#include "platform/abi.h"
#include "speech/dynamic_library.h"
#include "speech/library_diagnosis.h"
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
  using TrySapi = void TA_CDECL(bool try_sapi);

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

void TolkOutput::speak(std::string_view text, bool interrupt) { output_(wide_.convert(text), interrupt); }

void TolkOutput::cancel() { silence_(); }

bool TolkOutput::is_active() { return is_loaded_(); }

}  // namespace

std::unique_ptr<SpeechOutput> probe_tolk(ReaderNotices* notices) {
  constexpr std::string_view FILE_NAME = "Tolk.dll";
  ReaderFindings findings;
  // Whatever the probe learned is passed on when it gives up.
  auto give_up = [&]() -> std::unique_ptr<SpeechOutput> {
    if (notices != nullptr) findings.report(*notices);
    return nullptr;
  };
  auto missing = [&](const LibraryError& error) {
    findings.function_missing(FILE_NAME, error.function);
    return give_up();
  };
  auto library = DynamicLibrary::load(FILE_NAME);
  if (!library) {
    findings.load_failed(FILE_NAME, library.error());
    return give_up();
  }
  // In this order, and no further than the first one missing; returning releases the library.
  auto load = library->resolve_function<TolkOutput::Load>("Tolk_Load");
  if (!load) return missing(load.error());
  auto output = library->resolve_function<TolkOutput::Output>("Tolk_Output");
  if (!output) return missing(output.error());
  auto silence = library->resolve_function<TolkOutput::Silence>("Tolk_Silence");
  if (!silence) return missing(silence.error());
  auto is_loaded = library->resolve_function<TolkOutput::IsLoaded>("Tolk_IsLoaded");
  if (!is_loaded) return missing(is_loaded.error());
  (*load)();
  // Tolk_IsLoaded says only that Tolk_Load ran; without a reader running, Tolk_Output
  // says nothing unless Tolk may use the system voice. With it, Tolk speaks with that
  // voice until a reader runs, moves to the reader as soon as one does (it looks at
  // every call and prefers readers), and back to the voice when the reader goes. A
  // library without the switch is taken as it is.
  if (auto try_sapi = library->resolve_function<TolkOutput::TrySapi>("Tolk_TrySAPI")) (*try_sapi)(true);
  if (!(*is_loaded)()) return nullptr;
  return std::make_unique<TolkOutput>(*output, *silence, *is_loaded, std::move(*library));
}

}  // namespace ta
