#include "speech/jaws_output.h"

#include <string>
#include <utility>

#include "platform/reader_window.h"
#include "speech/library_diagnosis.h"
#include "speech/wide_text.h"

namespace ta {

namespace {

// The call that shows `text` on the braille display, written into `call`: JAWS's
// script function BrailleString with the text as a script string in double quotes.
// Whatever the text holds, the string ends at the closing quote and nothing else runs:
// a double quote, which no form of a script string can hold for certain, becomes a
// single one; a backslash is doubled, so that it neither escapes the closing quote nor
// starts an escape of its own where JAWS reads escapes, and stays one character when
// it does; a control character, which a script string cannot hold either, becomes a
// space.
void write_braille_call(std::u16string_view text, std::u16string& call) {
  static constexpr std::u16string_view OPEN = u"BrailleString(\"";
  static constexpr std::u16string_view CLOSE = u"\")";
  call.assign(OPEN);
  for (const char16_t unit : text) {
    if (unit == u'"') {
      call.push_back(u'\'');
    } else if (unit == u'\\') {
      call.append(u"\\\\");
    } else if (unit < 0x20 || unit == 0x7F) {
      call.push_back(u' ');
    } else {
      call.push_back(unit);
    }
  }
  call.append(CLOSE);
}

class JawsOutput final : public SpeechOutput {
 public:
  JawsOutput(std::unique_ptr<JawsApi> api, std::function<bool()> window_present, bool braille)
      : api_(std::move(api)), window_present_(std::move(window_present)), braille_(braille) {}

  [[nodiscard]] std::string_view name() const override { return "JAWS"; }

  // SayString flushes by itself when interrupting; then the same text in braille
  // when braille is switched on. What JAWS answers is ignored.
  void speak(std::string_view text, bool interrupt) override {
    // The length is read only once the text is converted.
    const char16_t* const units = wide_.convert(text);
    const std::u16string_view wide(units, wide_.length());
    api_->say_string(wide, interrupt);
    if (!braille_) return;
    write_braille_call(wide, braille_call_);
    api_->run_function(braille_call_);
  }

  void cancel() override { api_->stop_speech(); }

  // JAWS's object gives no sign of whether JAWS runs; its main window does.
  [[nodiscard]] bool is_active() override { return window_present_(); }

 private:
  std::unique_ptr<JawsApi> api_;
  std::function<bool()> window_present_;
  bool braille_;
  WideText wide_;                // the text of the last line, its memory reused by the next
  std::u16string braille_call_;  // likewise the braille call made of it
};

}  // namespace

JawsSystem system_jaws() {
  return {.window_present = &jaws_window_present, .create_api = [] { return create_jaws_api(); }};
}

std::unique_ptr<SpeechOutput> probe_jaws(bool braille, ReaderNotices* notices, const JawsSystem& system) {
  if (!system.window_present()) return nullptr;
  auto api = system.create_api();
  if (!api) {
    // JAWS runs, but the bridge cannot reach it: too old a JAWS, or a broken install.
    if (notices != nullptr) notices->add(jaws_without_object_line());
    return nullptr;
  }
  return std::make_unique<JawsOutput>(std::move(api), system.window_present, braille);
}

}  // namespace ta
