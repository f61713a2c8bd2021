#include "speech/tolk_output.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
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
  using DetectScreenReader = const char16_t* TA_CDECL();

  TolkOutput(Output* output, Silence* silence, IsLoaded* is_loaded, DynamicLibrary library,
             DetectScreenReader* detect_screen_reader, NvdaReachable nvda_reachable)
      : output_(output),
        silence_(silence),
        is_loaded_(is_loaded),
        library_(std::move(library)),
        detect_screen_reader_(detect_screen_reader),
        nvda_reachable_(std::move(nvda_reachable)) {}

  [[nodiscard]] std::string_view name() const override { return "Tolk"; }
  // One call: Tolk itself stops what is being said when interrupting.
  void speak(std::string_view text, bool interrupt) override;
  void cancel() override;
  // While Tolk is loaded, unless it speaks only through its own voice and NVDA can be
  // reached.
  [[nodiscard]] bool is_active() override;

 private:
  // Tolk names no reader, or only its system voice.
  [[nodiscard]] bool speaks_only_through_voice() const;

  Output* output_;
  Silence* silence_;
  IsLoaded* is_loaded_;
  DynamicLibrary library_;
  DetectScreenReader* detect_screen_reader_;  // null when the library does not export it
  NvdaReachable nvda_reachable_;              // empty: Tolk never gives way
  WideText wide_;                             // the text of the last line, its memory reused by the next
};

void TolkOutput::speak(std::string_view text, bool interrupt) { output_(wide_.convert(text), interrupt); }

void TolkOutput::cancel() { silence_(); }

bool TolkOutput::speaks_only_through_voice() const {
  const char16_t* reader = detect_screen_reader_();
  if (reader == nullptr) return true;
  // Tolk's name for its system-voice driver.
  constexpr std::u16string_view VOICE = u"SAPI";
  // Read no further than the name can be: the text is Tolk's.
  std::size_t length = 0;
  while (length <= VOICE.size() && reader[length] != 0) ++length;
  return std::u16string_view(reader, length) == VOICE;
}

bool TolkOutput::is_active() {
  if (!is_loaded_()) return false;
  // Tolk itself reaches NVDA only through the library names it knows, so an NVDA that
  // the bridge can reach may be one Tolk never will: it then keeps its voice over NVDA
  // for the rest of the session. Asked only while Tolk says nothing through a reader.
  if (detect_screen_reader_ == nullptr || !nvda_reachable_) return true;
  return !(speaks_only_through_voice() && nvda_reachable_());
}

}  // namespace

NvdaReachable bounded_nvda_reachable(NvdaReachable reachable, std::chrono::milliseconds bound) {
  struct Ask {
    std::mutex mutex;
    std::condition_variable answered;
    bool in_flight = false;
    std::uint64_t asked = 0;     // asks begun
    std::uint64_t returned = 0;  // asks that returned; `answer` is the last one's
    bool answer = false;
  };
  auto ask = std::make_shared<Ask>();
  auto shared = std::make_shared<const NvdaReachable>(std::move(reachable));
  return [ask, shared, bound] {
    std::unique_lock lock(ask->mutex);
    // One thread at most stays in a call to an NVDA that hangs.
    if (ask->in_flight) return false;
    ask->in_flight = true;
    const std::uint64_t number = ++ask->asked;
    try {
      std::thread([ask, shared] {
        const bool answer = (*shared)();
        const std::lock_guard done(ask->mutex);
        ask->answer = answer;
        ++ask->returned;
        ask->in_flight = false;
        ask->answered.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      ask->in_flight = false;
      return false;
    }
    if (!ask->answered.wait_for(lock, bound, [&] { return ask->returned >= number; })) return false;
    return ask->answer;
  };
}

std::unique_ptr<SpeechOutput> probe_tolk(ReaderNotices* notices, NvdaReachable nvda_reachable) {
  constexpr std::string_view FILE_NAME = "Tolk.dll";
  ReaderFindings findings;
  // Whatever the probe learned is passed on when it gives up.
  auto give_up = [&]() -> std::unique_ptr<SpeechOutput> {
    if (notices != nullptr) findings.report(*notices);
    return nullptr;
  };
  auto missing = [&] {
    findings.function_missing(FILE_NAME);
    return give_up();
  };
  auto library = DynamicLibrary::load(FILE_NAME);
  if (!library) {
    findings.load_failed(FILE_NAME, library.error());
    return give_up();
  }
  // In this order, and no further than the first one missing; returning releases the library.
  auto load = library->resolve_function<TolkOutput::Load>("Tolk_Load");
  if (!load) return missing();
  auto output = library->resolve_function<TolkOutput::Output>("Tolk_Output");
  if (!output) return missing();
  auto silence = library->resolve_function<TolkOutput::Silence>("Tolk_Silence");
  if (!silence) return missing();
  auto is_loaded = library->resolve_function<TolkOutput::IsLoaded>("Tolk_IsLoaded");
  if (!is_loaded) return missing();
  (*load)();
  // Tolk_IsLoaded says only that Tolk_Load ran; without a reader running, Tolk_Output
  // says nothing unless Tolk may use the system voice. With it, Tolk speaks with that
  // voice until a reader runs, moves to the reader as soon as one does (it looks at
  // every call and prefers readers), and back to the voice when the reader goes. A
  // library without the switch is taken as it is.
  if (auto try_sapi = library->resolve_function<TolkOutput::TrySapi>("Tolk_TrySAPI")) (*try_sapi)(true);
  if (!(*is_loaded)()) return nullptr;
  // Optional: a Tolk that cannot tell its reader is kept as it is.
  auto detect = library->resolve_function<TolkOutput::DetectScreenReader>("Tolk_DetectScreenReader");
  return std::make_unique<TolkOutput>(*output, *silence, *is_loaded, std::move(*library), detect ? *detect : nullptr,
                                      std::move(nvda_reachable));
}

}  // namespace ta
