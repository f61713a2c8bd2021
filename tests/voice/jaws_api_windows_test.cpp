// JAWS's automation object through COM, against COM functions and an IDispatch of our
// own: what is asked for by name, the arguments Invoke is handed, and that every
// failure is dropped with its error object while the object stays in use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/jaws_com_calls_windows.h"

namespace ta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: the class the fake ProgID lookup gives.
constexpr CLSID FOUND_CLASS = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

struct FakeCom;
FakeCom* com = nullptr;

struct FakeError final : IErrorInfo {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
};

// One argument as Invoke saw it.
struct Argument {
  VARTYPE type;
  std::u16string text;  // VT_BSTR: its units, by the BSTR's own length
  VARIANT_BOOL flag;    // VT_BOOL
  bool operator==(const Argument&) const = default;
};

struct Invoked {
  DISPID id;
  WORD flags;
  std::vector<Argument> arguments;  // in Invoke's order: the last argument first
  bool operator==(const Invoked&) const = default;
};

void PrintTo(const Invoked& i, std::ostream* out) {
  *out << "{id " << i.id << ", flags " << i.flags << ", " << i.arguments.size() << " arguments}";
}

struct FakeCom {
  std::vector<std::string> calls;
  HRESULT initialize_result = S_OK;
  HRESULT prog_id_result = S_OK;
  HRESULT create_result = S_OK;
  bool create_yields_object = true;
  HRESULT names_result = S_OK;
  HRESULT invoke_result = S_OK;
  VARIANT_BOOL answer = VARIANT_TRUE;
  bool error_pending = false;
  int errors_taken = 0;
  int errors_released = 0;
  ULONG references = 0;
  std::vector<std::u16string> names_asked;
  std::vector<Invoked> invoked;
};

ULONG FakeError::Release() {
  com->calls.emplace_back("error Release");
  ++com->errors_released;
  return 1;
}
FakeError error_object;

// The object, whose DISPIDs are 10, 20 and 30 for the three names.
struct FakeDispatch final : IDispatch {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    com->calls.emplace_back("QueryInterface");
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++com->references; }
  ULONG STDMETHODCALLTYPE Release() override {
    com->calls.emplace_back("Release");
    return --com->references;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override {
    ADD_FAILURE() << "late binding asks for no type information";
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    ADD_FAILURE() << "late binding asks for no type information";
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    com->calls.emplace_back("GetIDsOfNames");
    EXPECT_TRUE(IsEqualIID(iid, IID_NULL));
    EXPECT_EQ(count, 1u);
    const std::u16string name(reinterpret_cast<const char16_t*>(names[0]));
    com->names_asked.push_back(name);
    if (FAILED(com->names_result)) {
      com->error_pending = true;
      ids[0] = DISPID_UNKNOWN;
      return com->names_result;
    }
    ids[0] = name == u"SayString" ? 10 : name == u"StopSpeech" ? 20 : name == u"RunFunction" ? 30 : DISPID_UNKNOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* answer,
                                   EXCEPINFO* exception, UINT*) override {
    com->calls.emplace_back("Invoke");
    EXPECT_TRUE(IsEqualIID(iid, IID_NULL));
    EXPECT_EQ(parameters->cNamedArgs, 0u);
    Invoked call{id, flags, {}};
    for (UINT i = 0; i < parameters->cArgs; ++i) {
      const VARIANTARG& v = parameters->rgvarg[i];
      Argument argument{v.vt, {}, 0};
      if (v.vt == VT_BSTR) {
        argument.text.assign(reinterpret_cast<const char16_t*>(v.bstrVal), ::SysStringLen(v.bstrVal));
      }
      if (v.vt == VT_BOOL) argument.flag = v.boolVal;
      call.arguments.push_back(argument);
    }
    com->invoked.push_back(call);
    if (com->invoke_result == DISP_E_EXCEPTION) {
      EXPECT_NE(exception, nullptr);
      exception->bstrSource = ::SysAllocString(L"JAWS");
      exception->bstrDescription = ::SysAllocString(L"refused");
    }
    if (FAILED(com->invoke_result)) {
      com->error_pending = true;
      return com->invoke_result;
    }
    // A string in the answer is the caller's to clear.
    if (answer != nullptr && id == 20) {
      answer->vt = VT_BSTR;
      answer->bstrVal = ::SysAllocString(L"stopped");
    } else if (answer != nullptr) {
      answer->vt = VT_BOOL;
      answer->boolVal = com->answer;
    }
    return S_OK;
  }
};
FakeDispatch object;

HRESULT WINAPI fake_initialize(LPVOID reserved, DWORD mode) {
  com->calls.emplace_back("CoInitializeEx");
  EXPECT_EQ(reserved, nullptr);
  EXPECT_EQ(mode, static_cast<DWORD>(COINIT_MULTITHREADED));
  return com->initialize_result;
}

HRESULT WINAPI fake_class_from_prog_id(LPCOLESTR prog_id, LPCLSID clsid) {
  com->calls.emplace_back("CLSIDFromProgID");
  EXPECT_STREQ(prog_id, L"FreedomSci.JawsApi");
  if (FAILED(com->prog_id_result)) {
    com->error_pending = true;
    return com->prog_id_result;
  }
  *clsid = FOUND_CLASS;
  return S_OK;
}

HRESULT WINAPI fake_create_instance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
  com->calls.emplace_back("CoCreateInstance");
  EXPECT_TRUE(IsEqualGUID(clsid, FOUND_CLASS)) << "the class the ProgID names";
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(context, static_cast<DWORD>(CLSCTX_ALL));
  EXPECT_TRUE(IsEqualGUID(iid, IID_IDispatch));
  EXPECT_EQ(*out, nullptr) << "the interface pointer is set to null beforehand";
  if (FAILED(com->create_result)) {
    com->error_pending = true;
    return com->create_result;
  }
  if (com->create_yields_object) {
    ++com->references;
    *out = static_cast<IDispatch*>(&object);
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
  *out = &error_object;
  return S_OK;
}

constexpr ComCalls FAKE_COM{fake_initialize, fake_create_instance, fake_get_error_info, fake_class_from_prog_id};

Argument text_argument(std::u16string text) { return {VT_BSTR, std::move(text), 0}; }
Argument flag_argument(bool on) { return {VT_BOOL, {}, static_cast<VARIANT_BOOL>(on ? VARIANT_TRUE : VARIANT_FALSE)}; }

class JawsApiTest : public ::testing::Test {
 protected:
  void SetUp() override { com = &state; }
  void TearDown() override {
    EXPECT_EQ(state.references, 0u) << "the object is given back";
    EXPECT_EQ(state.errors_released, state.errors_taken) << "every error object is released";
    com = nullptr;
  }
  std::vector<std::string> take_calls() { return std::exchange(state.calls, {}); }

  FakeCom state;
};

TEST_F(JawsApiTest, FoundByProgIdAndCalledByNameWithItsArgumentsLastFirst) {
  auto jaws = create_jaws_api(FAKE_COM);
  ASSERT_NE(jaws, nullptr);
  EXPECT_THAT(take_calls(), ElementsAre("CoInitializeEx", "CLSIDFromProgID", "CoCreateInstance"));

  EXPECT_TRUE(jaws->say_string(u"hola", true));
  EXPECT_TRUE(jaws->say_string(std::u16string_view(u"a\0b", 3), false));
  EXPECT_TRUE(jaws->stop_speech());
  EXPECT_TRUE(jaws->run_function(u"BrailleString(\"hola\")"));
  // Each name is asked for once and its DISPID kept.
  EXPECT_THAT(state.names_asked, ElementsAre(u"SayString", u"StopSpeech", u"RunFunction"));
  EXPECT_THAT(
      state.invoked,
      ElementsAre(Invoked{10, DISPATCH_METHOD, {flag_argument(true), text_argument(u"hola")}},
                  Invoked{10, DISPATCH_METHOD, {flag_argument(false), text_argument(std::u16string(u"a\0b", 3))}},
                  Invoked{20, DISPATCH_METHOD, {}},
                  Invoked{30, DISPATCH_METHOD, {text_argument(u"BrailleString(\"hola\")")}}));
  take_calls();
  jaws.reset();
  EXPECT_THAT(take_calls(), ElementsAre("Release"));
}

TEST_F(JawsApiTest, AFailingCallIsDroppedWithItsErrorAndTheObjectStaysInUse) {
  auto jaws = create_jaws_api(FAKE_COM);
  ASSERT_NE(jaws, nullptr);
  take_calls();
  const struct {
    const char* label;
    HRESULT names_result;
    HRESULT invoke_result;
    VARIANT_BOOL answer;
    bool answered;
    std::vector<std::string> calls;
  } cases[] = {
      {"a name the object does not know",
       DISP_E_UNKNOWNNAME,
       S_OK,
       VARIANT_TRUE,
       false,
       {"GetIDsOfNames", "GetErrorInfo", "error Release"}},
      {"an exception raised",
       S_OK,
       DISP_E_EXCEPTION,
       VARIANT_TRUE,
       false,
       {"GetIDsOfNames", "Invoke", "GetErrorInfo", "error Release"}},
      {"a call refused",
       S_OK,
       E_FAIL,
       VARIANT_TRUE,
       false,
       {"GetIDsOfNames", "Invoke", "GetErrorInfo", "error Release"}},
      {"JAWS answers false", S_OK, S_OK, VARIANT_FALSE, false, {"GetIDsOfNames", "Invoke"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto fresh = create_jaws_api(FAKE_COM);  // asks for the name anew
    ASSERT_NE(fresh, nullptr);
    take_calls();
    state.names_result = c.names_result;
    state.invoke_result = c.invoke_result;
    state.answer = c.answer;
    EXPECT_EQ(fresh->say_string(u"hola", false), c.answered);
    EXPECT_THAT(take_calls(), ::testing::ElementsAreArray(c.calls));
    EXPECT_FALSE(state.error_pending);

    // The next call goes through; a name that failed is asked for again.
    state.names_result = S_OK;
    state.invoke_result = S_OK;
    state.answer = VARIANT_TRUE;
    state.names_asked.clear();
    state.invoked.clear();
    EXPECT_TRUE(fresh->say_string(u"sigue", false));
    const bool asked_again = c.names_result != S_OK;
    EXPECT_EQ(state.names_asked.size(), asked_again ? 1u : 0u);
    ASSERT_EQ(state.invoked.size(), 1u);
    EXPECT_EQ(state.invoked[0].arguments[1], text_argument(u"sigue"));
    take_calls();
  }
  // StopSpeech's answer, whatever it holds, is cleared and counts as done.
  EXPECT_TRUE(jaws->stop_speech());
}

TEST_F(JawsApiTest, NoObjectWhenItCannotBeFoundOrMadeAndTheNextTryStartsAgain) {
  const struct {
    const char* label;
    HRESULT initialize_result;
    HRESULT prog_id_result;
    HRESULT create_result;
    bool yields_object;
    bool made;
    std::vector<std::string> calls;
  } cases[] = {
      {"no such ProgID",
       S_OK,
       CO_E_CLASSSTRING,
       S_OK,
       true,
       false,
       {"CoInitializeEx", "CLSIDFromProgID", "GetErrorInfo", "error Release"}},
      {"the class not registered",
       S_OK,
       S_OK,
       REGDB_E_CLASSNOTREG,
       true,
       false,
       {"CoInitializeEx", "CLSIDFromProgID", "CoCreateInstance", "GetErrorInfo", "error Release"}},
      {"success without an interface",
       S_OK,
       S_OK,
       S_OK,
       false,
       false,
       {"CoInitializeEx", "CLSIDFromProgID", "CoCreateInstance"}},
      {"the thread already in another apartment",
       RPC_E_CHANGED_MODE,
       S_OK,
       S_OK,
       true,
       true,
       {"CoInitializeEx", "CLSIDFromProgID", "CoCreateInstance"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    state.initialize_result = c.initialize_result;
    state.prog_id_result = c.prog_id_result;
    state.create_result = c.create_result;
    state.create_yields_object = c.yields_object;
    auto jaws = create_jaws_api(FAKE_COM);
    EXPECT_EQ(jaws != nullptr, c.made);
    EXPECT_THAT(take_calls(), ::testing::ElementsAreArray(c.calls));
    jaws.reset();
    take_calls();
  }
  EXPECT_THAT(state.names_asked, IsEmpty());
}

}  // namespace
}  // namespace ta
