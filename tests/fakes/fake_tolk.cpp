// A stand-in for the Tolk library, following the contract its header documents (Tolk.h,
// the comment of each export): exports are __cdecl with a one-byte boolean, and
//   - Tolk_IsLoaded tells only whether Tolk_Load has run (while this copy is loaded);
//   - Tolk_DetectScreenReader names the reader that runs, or gives null;
//   - Tolk_TrySAPI(true) lets Tolk fall back on its system-voice driver, which readers
//     come before: Tolk_Output goes to the reader while one runs, else to that voice;
//   - with no reader and no voice, Tolk_Output says nothing and returns false.
// Whether a reader runs is read, at every call, from the file named by
// TA_FAKE_TOLK_CONTROL: "running" means one does, any other word that none does. While
// that file does not exist, or says "load-fails", Tolk_Load leaves Tolk_IsLoaded false,
// as a Tolk whose initialisation failed: so a bridge that a test of something else
// starts beside this double passes it by, as it passes by the NVDA double.
//
// The file named by TA_FAKE_TOLK_HANG makes one call not return for a while, or for
// good (fake::hang_if_told): a Tolk_Load that hangs, as one whose screen reader driver
// does not answer.
//
// Every call is recorded, with its text and flag, to the file named by
// TA_FAKE_TOLK_LOG; Tolk_Output also records who said it ("reader", "voice" or
// "nobody").
//
// Built in variants: FAKE_WITHOUT_SILENCE (no Tolk_Silence), FAKE_WITHOUT_TRY_SAPI
// (no Tolk_TrySAPI, as a Tolk without its own voice).
#include "fake_library_recorder.h"
#include "platform/abi.h"

static_assert(sizeof(bool) == 1, "Tolk's boolean is one byte");

namespace {

constexpr const char* LOG = "TA_FAKE_TOLK_LOG";
constexpr const char* CONTROL = "TA_FAKE_TOLK_CONTROL";
constexpr const char* HANG = "TA_FAKE_TOLK_HANG";

const fake::LoadRecorder load_recorder(LOG, "Tolk.dll");

bool loaded = false;
bool try_sapi = false;

bool reader_runs() { return fake::control_says(CONTROL, "running"); }

}  // namespace

extern "C" {

FAKE_EXPORT void TA_CDECL Tolk_Load() {
  fake::record(LOG, "Tolk_Load");
  fake::hang_if_told(HANG, LOG, "Tolk_Load");
  if (fake::control_exists(CONTROL) && !fake::control_says(CONTROL, "load-fails")) loaded = true;
}

FAKE_EXPORT bool TA_CDECL Tolk_IsLoaded() {
  fake::record(LOG, "Tolk_IsLoaded", loaded ? "true" : "false");
  return loaded;
}

#ifndef FAKE_WITHOUT_TRY_SAPI
FAKE_EXPORT void TA_CDECL Tolk_TrySAPI(bool on) {
  fake::record(LOG, "Tolk_TrySAPI", on ? "true" : "false");
  try_sapi = on;
}
#endif

// Tolk's wchar_t is UTF-16 (Windows); char16_t keeps the Linux build of this double
// the same.
FAKE_EXPORT const char16_t* TA_CDECL Tolk_DetectScreenReader() {
  const bool runs = reader_runs();
  fake::record(LOG, "Tolk_DetectScreenReader", runs ? "reader" : try_sapi ? "voice" : "none");
  if (runs) return u"Reader";
  return try_sapi ? u"SAPI" : nullptr;
}

FAKE_EXPORT bool TA_CDECL Tolk_Output(const char16_t* text, bool interrupt) {
  static const bool hangs = fake::variable_set(HANG);
  if (hangs) fake::hang_if_told(HANG, LOG, "Tolk_Output");
  const bool reader = reader_runs();
  const char* who = reader ? "reader" : try_sapi ? "voice" : "nobody";
  // Without a record nothing is converted: a benchmark then times the bridge, not the fake.
  static const bool recording = fake::recording(LOG);
  if (recording) {
    const fake::Utf8 utf8(text);
    fake::record(LOG, "Tolk_Output", interrupt ? "true" : "false", utf8.text, who);
  }
  return reader || try_sapi;
}

#ifndef FAKE_WITHOUT_SILENCE
FAKE_EXPORT bool TA_CDECL Tolk_Silence() {
  fake::record(LOG, "Tolk_Silence");
  return reader_runs() || try_sapi;
}
#endif

}  // extern "C"
