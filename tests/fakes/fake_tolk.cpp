// A stand-in for the Tolk library: its four exports, __cdecl with a one-byte boolean,
// each call recorded with its text and flag to the file named by TA_FAKE_TOLK_LOG.
// Tolk_IsLoaded is true only while the file named by TA_FAKE_TOLK_CONTROL holds
// "loaded"; by default it is false.
//
// Built in variants: FAKE_WITHOUT_SILENCE (no Tolk_Silence).
#include "fake_library_recorder.h"
#include "platform/abi.h"

static_assert(sizeof(bool) == 1, "Tolk's boolean is one byte");

namespace {

constexpr const char* LOG = "TA_FAKE_TOLK_LOG";

const fake::LoadRecorder load_recorder(LOG, "Tolk.dll");

}  // namespace

extern "C" {

FAKE_EXPORT void TA_CDECL Tolk_Load() { fake::record(LOG, "Tolk_Load"); }

FAKE_EXPORT bool TA_CDECL Tolk_IsLoaded() {
  const bool loaded = fake::control_says("TA_FAKE_TOLK_CONTROL", "loaded");
  fake::record(LOG, "Tolk_IsLoaded", loaded ? "true" : "false");
  return loaded;
}

FAKE_EXPORT bool TA_CDECL Tolk_Output(const char16_t* text, bool interrupt) {
  // Without a record nothing is converted: a benchmark then times the bridge, not the fake.
  static const bool recording = fake::recording(LOG);
  if (!recording) return true;
  const fake::Utf8 utf8(text);
  fake::record(LOG, "Tolk_Output", interrupt ? "true" : "false", utf8.text);
  return true;
}

#ifndef FAKE_WITHOUT_SILENCE
FAKE_EXPORT bool TA_CDECL Tolk_Silence() {
  fake::record(LOG, "Tolk_Silence");
  return true;
}
#endif

}  // extern "C"
