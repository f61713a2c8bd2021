// The SAPI output against COM functions and a voice object of our own. The voice has
// ISpVoice's binary layout as far as Speak, the last slot the bridge calls; the slots
// in between are left empty, so a call to any of them fails the test loudly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/com_calls_windows.h"
#include "speech/sapi_output.h"

namespace ta {
namespace {

using ::testing::ElementsAre;

struct FakeVoice;
struct FakeError;

struct VoiceTable {
  HRESULT(STDMETHODCALLTYPE* query_interface)(FakeVoice*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(FakeVoice*);
  ULONG(STDMETHODCALLTYPE* release)(FakeVoice*);
  // ISpNotifySource's seven, ISpEventSource's three, then SetOutput,
  // GetOutputObjectToken, GetOutputStream, Pause, Resume, SetVoice and GetVoice.
  void* not_called[17];
  HRESULT(STDMETHODCALLTYPE* speak)(FakeVoice*, const wchar_t* text, DWORD flags, ULONG* stream_number);
};
static_assert(offsetof(VoiceTable, speak) == 20 * sizeof(void*));

// IErrorInfo's table as far as IUnknown; the bridge only releases it.
struct ErrorTable {
  HRESULT(STDMETHODCALLTYPE* query_interface)(FakeError*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(FakeError*);
  ULONG(STDMETHODCALLTYPE* release)(FakeError*);
  void* not_called[5];
};

struct Spoken {
  std::u16string text;
  DWORD flags;
  bool operator==(const Spoken&) const = default;
};

void PrintTo(const Spoken& s, std::ostream* out) {
  *out << "{";
  for (char16_t unit : s.text) *out << (unit < 0x80 ? static_cast<char>(unit) : '?');
  *out << ", " << s.flags << "}";
}

// The COM of one test: what was called, in order, and what each call answers.
struct FakeCom {
  std::vector<std::string> calls;
  HRESULT initialize_result = S_OK;
  HRESULT create_result = S_OK;
  bool create_yields_voice = true;
  HRESULT speak_result = S_OK;
  bool error_pending = false;
  std::vector<Spoken> spoken;
  ULONG voice_references = 0;
  int errors_taken = 0;
  int errors_released = 0;
};

FakeCom* com = nullptr;

struct FakeVoice {
  const VoiceTable* table;
};

struct FakeError {
  const ErrorTable* table;
};

HRESULT STDMETHODCALLTYPE voice_query_interface(FakeVoice*, REFIID, void** out) {
  com->calls.emplace_back("voice QueryInterface");
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE voice_add_ref(FakeVoice*) {
  com->calls.emplace_back("voice AddRef");
  return ++com->voice_references;
}
ULONG STDMETHODCALLTYPE voice_release(FakeVoice*) {
  com->calls.emplace_back("voice Release");
  return --com->voice_references;
}
HRESULT STDMETHODCALLTYPE voice_speak(FakeVoice*, const wchar_t* text, DWORD flags, ULONG* stream_number) {
  com->calls.emplace_back("Speak");
  EXPECT_EQ(stream_number, nullptr);
  com->spoken.push_back({reinterpret_cast<const char16_t*>(text), flags});
  if (FAILED(com->speak_result)) com->error_pending = true;
  return com->speak_result;
}

constexpr VoiceTable VOICE_TABLE = {voice_query_interface, voice_add_ref, voice_release, {}, voice_speak};
FakeVoice voice{&VOICE_TABLE};

HRESULT STDMETHODCALLTYPE error_query_interface(FakeError*, REFIID, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE error_add_ref(FakeError*) { return 2; }
ULONG STDMETHODCALLTYPE error_release(FakeError*) {
  com->calls.emplace_back("error Release");
  ++com->errors_released;
  return 0;
}

constexpr ErrorTable ERROR_TABLE = {error_query_interface, error_add_ref, error_release, {}};
FakeError error_object{&ERROR_TABLE};

HRESULT WINAPI fake_initialize(LPVOID reserved, DWORD mode) {
  com->calls.emplace_back("CoInitializeEx");
  EXPECT_EQ(reserved, nullptr);
  EXPECT_EQ(mode, static_cast<DWORD>(COINIT_MULTITHREADED));
  return com->initialize_result;
}

HRESULT WINAPI fake_create_instance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
  com->calls.emplace_back("CoCreateInstance");
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_SpVoice));
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(context, static_cast<DWORD>(CLSCTX_ALL));
  EXPECT_TRUE(IsEqualGUID(iid, IID_ISpVoice));
  EXPECT_EQ(*out, nullptr) << "the interface pointer is set to null beforehand";
  if (FAILED(com->create_result)) {
    com->error_pending = true;
    return com->create_result;
  }
  if (com->create_yields_voice) {
    ++com->voice_references;
    *out = &voice;
  }
  return com->create_result;
}

HRESULT WINAPI fake_get_error_info(ULONG reserved, IErrorInfo** out) {
  com->calls.emplace_back("GetErrorInfo");
  EXPECT_EQ(reserved, 0u);
  if (!com->error_pending) {
    *out = nullptr;
    return S_FALSE;
  }
  com->error_pending = false;
  ++com->errors_taken;
  *out = reinterpret_cast<IErrorInfo*>(&error_object);
  return S_OK;
}

constexpr ComCalls FAKE_COM_CALLS{fake_initialize, fake_create_instance, fake_get_error_info, nullptr};

class SapiOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { com = &state; }
  void TearDown() override {
    EXPECT_EQ(state.voice_references, 0u) << "every voice reference is given back";
    EXPECT_EQ(state.errors_released, state.errors_taken) << "every error object is released";
    com = nullptr;
  }
  std::vector<std::string> take_calls() { return std::exchange(state.calls, {}); }

  FakeCom state;
};

TEST_F(SapiOutputTest, SpeaksAsynchronouslyAsPlainTextAndPurgesOnlyWhenInterrupting) {
  auto output = probe_sapi(FAKE_COM_CALLS);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "SAPI");
  EXPECT_THAT(take_calls(), ElementsAre("CoInitializeEx", "CoCreateInstance"));

  output->speak("hola", false);
  output->speak("adiós", true);
  // Markup characters are read out, never taken as SAPI's XML.
  output->speak("<silence msec=\"500\"/> & <b>", false);
  output->cancel();
  EXPECT_THAT(state.spoken, ElementsAre(Spoken{u"hola", 17}, Spoken{u"adiós", 19},
                                        Spoken{u"<silence msec=\"500\"/> & <b>", 17}, Spoken{u"", 3}));
  EXPECT_THAT(take_calls(), ElementsAre("Speak", "Speak", "Speak", "Speak"));

  for (int check = 0; check < 3; ++check) EXPECT_TRUE(output->is_active());
  output.reset();
  EXPECT_THAT(take_calls(), ElementsAre("voice Release"));
}

TEST_F(SapiOutputTest, AFailingSpeakReleasesItsErrorAndLeavesTheOutputUsable) {
  auto output = probe_sapi(FAKE_COM_CALLS);
  ASSERT_NE(output, nullptr);
  take_calls();
  const struct {
    const char* label;
    void (*act)(SpeechOutput&);
  } cases[] = {
      {"speak", [](SpeechOutput& o) { o.speak("hola", false); }},
      {"speak with interrupt", [](SpeechOutput& o) { o.speak("hola", true); }},
      {"cancel", [](SpeechOutput& o) { o.cancel(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    state.speak_result = E_NOTIMPL;
    c.act(*output);
    EXPECT_THAT(take_calls(), ElementsAre("Speak", "GetErrorInfo", "error Release"));
    EXPECT_FALSE(state.error_pending);
    EXPECT_TRUE(output->is_active());

    state.speak_result = S_OK;
    output->speak("sigue", false);
    EXPECT_THAT(take_calls(), ElementsAre("Speak"));
    EXPECT_EQ(state.spoken.back(), (Spoken{u"sigue", 17}));
  }
}

TEST_F(SapiOutputTest, AProbeWithoutAVoiceYieldsNothingAndTheNextOneStartsAgain) {
  const struct {
    const char* label;
    HRESULT initialize_result;
    HRESULT create_result;
    bool yields_voice;
    std::vector<std::string> calls;
  } failures[] = {
      {"class not registered",
       S_OK,
       REGDB_E_CLASSNOTREG,
       true,
       {"CoInitializeEx", "CoCreateInstance", "GetErrorInfo", "error Release"}},
      {"already in another apartment",
       RPC_E_CHANGED_MODE,
       E_NOINTERFACE,
       true,
       {"CoInitializeEx", "CoCreateInstance", "GetErrorInfo", "error Release"}},
      {"success without an interface", S_FALSE, S_OK, false, {"CoInitializeEx", "CoCreateInstance"}},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.label);
    state.initialize_result = c.initialize_result;
    state.create_result = c.create_result;
    state.create_yields_voice = c.yields_voice;
    EXPECT_EQ(probe_sapi(FAKE_COM_CALLS), nullptr);
    EXPECT_THAT(take_calls(), ::testing::ElementsAreArray(c.calls));
  }

  // COM initialised in another mode does not keep the voice from being made.
  state.initialize_result = RPC_E_CHANGED_MODE;
  state.create_result = S_OK;
  state.create_yields_voice = true;
  auto output = probe_sapi(FAKE_COM_CALLS);
  ASSERT_NE(output, nullptr);
  EXPECT_THAT(take_calls(), ElementsAre("CoInitializeEx", "CoCreateInstance"));
}

}  // namespace
}  // namespace ta
