// A stand-in for the NVDA controller client library, following the contract of the
// client's own documentation (its header and developer guide): four exports, __stdcall,
// each taking NUL-terminated UTF-16 where it takes text and returning a 32-bit status,
// 0 for success and a Windows error code otherwise (1717 from testIfRunning while NVDA
// is not running). Each call is recorded with its text to the file named by
// TA_FAKE_NVDA_LOG. NVDA answers as running only while the file named by
// TA_FAKE_NVDA_CONTROL holds "running"; by default it is not running. The file named by
// TA_FAKE_NVDA_HANG makes one call not return for a while, or for good, as a client
// whose NVDA hangs (fake::hang_if_told). A text equal to TA_FAKE_NVDA_MARK (ASCII) is
// recorded to the file named by TA_FAKE_NVDA_MARK_LOG, with or without a record of every
// call: a burst then learns when its last line came at the cost of one comparison a line.
//
// Built in variants: FAKE_FILE_NAME (the name it is installed under),
// FAKE_WITHOUT_BRAILLE (no nvdaController_brailleMessage) and FAKE_WITHOUT_CANCEL
// (no nvdaController_cancelSpeech, a required export).
#include <cstdint>
#include <cstdlib>

#include "fake_library_recorder.h"
#include "platform/abi.h"

#ifndef FAKE_FILE_NAME
#define FAKE_FILE_NAME "nvdaControllerClient.dll"
#endif

namespace {

constexpr const char* LOG = "TA_FAKE_NVDA_LOG";
constexpr const char* HANG = "TA_FAKE_NVDA_HANG";
constexpr std::uint32_t NOT_RUNNING = 1717;  // what the real client says when NVDA is absent

const fake::LoadRecorder load_recorder(LOG, FAKE_FILE_NAME);

bool is_mark(const char16_t* text, const char* mark) {
  std::size_t i = 0;
  for (; mark[i] != '\0'; ++i) {
    if (text[i] != static_cast<char16_t>(static_cast<unsigned char>(mark[i]))) return false;
  }
  return text[i] == 0;
}

}  // namespace

extern "C" {

FAKE_EXPORT std::uint32_t TA_STDCALL nvdaController_testIfRunning() {
  static const bool hangs = fake::variable_set(HANG);
  if (hangs) fake::hang_if_told(HANG, LOG, "nvdaController_testIfRunning");
  const bool running = fake::control_says("TA_FAKE_NVDA_CONTROL", "running");
  fake::record(LOG, "nvdaController_testIfRunning", running ? "running" : "not running");
  return running ? 0 : NOT_RUNNING;
}

FAKE_EXPORT std::uint32_t TA_STDCALL nvdaController_speakText(const char16_t* text) {
  // Without a record nothing is converted: a benchmark then times the bridge, not the fake.
  // The environment is looked at once per load, not at every line.
  static const bool hangs = fake::variable_set(HANG);
  if (hangs) fake::hang_if_told(HANG, LOG, "nvdaController_speakText");
  static const char* const mark = fake::variable_set("TA_FAKE_NVDA_MARK") ? std::getenv("TA_FAKE_NVDA_MARK") : nullptr;
  if (mark != nullptr && is_mark(text, mark)) fake::record("TA_FAKE_NVDA_MARK_LOG", "nvdaController_speakText", mark);
  static const bool recording = fake::recording(LOG);
  if (!recording) return 0;
  const fake::Utf8 utf8(text);
  fake::record(LOG, "nvdaController_speakText", utf8.text);
  return 0;
}

#ifndef FAKE_WITHOUT_CANCEL
FAKE_EXPORT std::uint32_t TA_STDCALL nvdaController_cancelSpeech() {
  static const bool hangs = fake::variable_set(HANG);
  if (hangs) fake::hang_if_told(HANG, LOG, "nvdaController_cancelSpeech");
  fake::record(LOG, "nvdaController_cancelSpeech");
  return 0;
}
#endif

#ifndef FAKE_WITHOUT_BRAILLE
FAKE_EXPORT std::uint32_t TA_STDCALL nvdaController_brailleMessage(const char16_t* text) {
  // Without a record nothing is converted: a benchmark then times the bridge, not the fake.
  // The environment is looked at once per load, not at every line.
  static const bool recording = fake::recording(LOG);
  if (!recording) return 0;
  const fake::Utf8 utf8(text);
  fake::record(LOG, "nvdaController_brailleMessage", utf8.text);
  return 0;
}
#endif

}  // extern "C"
