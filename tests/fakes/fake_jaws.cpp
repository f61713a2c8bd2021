// A stand-in for JAWS's automation object: an in-process COM server of our own,
// registered under JAWS's ProgID "FreedomSci.JawsApi". It follows Freedom Scientific's
// description of the JAWS API (the FSAPI "JawsApi" object, its methods
// SayString(StringToSpeak, bFlush) and RunFunction(FunctionName) answering a
// VARIANT_BOOL, StopSpeech() answering nothing) and COM's documented contracts for an
// in-process server (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer; IClassFactory; IDispatch, whose names are matched without
// regard to case).
//
// Registration: as JAWS's installer does, for the whole machine, in
// HKLM\Software\Classes: the ProgID with its CLSID, and the class's InprocServer32 with
// the DLL's path and ThreadingModel "Apartment". No public document of Freedom
// Scientific that we found states the threading model; "Apartment" is the one that
// asks most of a caller in the multithreaded apartment (COM makes the object in an
// apartment of its own and every call crosses to it through COM's IDispatch
// marshaller), so the bridge is tried against the stricter case. The CLSID is this
// double's own: the bridge finds it through the ProgID alone. regsvr32 of the DLL's own
// width writes the keys into that width's view of the registry.
//
// The object is strict where a caller could go wrong: Invoke takes DISPATCH_METHOD
// with the methods' argument count and types exactly (VT_BSTR, and VT_BOOL holding
// VARIANT_TRUE or VARIANT_FALSE), and answers anything else with
// DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH, recorded as "refused".
//
// Every call is recorded to the file named by TA_FAKE_JAWS_LOG: "SayString\t<text>\t
// <true|false>", "StopSpeech", "RunFunction\t<call>", "created" when the class factory
// makes an object (with the kind of apartment it was made in: "single-threaded",
// "multithreaded") and "released" when its last reference goes. While the file named
// by TA_FAKE_JAWS_CONTROL says "raise", every method raises an exception
// (DISP_E_EXCEPTION with an EXCEPINFO whose strings the caller must free).
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <cwchar>

#include "fake_library_recorder.h"

namespace {

constexpr const char* LOG = "TA_FAKE_JAWS_LOG";
constexpr const char* CONTROL = "TA_FAKE_JAWS_CONTROL";

// {6B1C4E0A-52D3-4F0B-9A7E-3C2D1B0A9F81}: this double's own class.
constexpr CLSID CLSID_FAKE_JAWS = {0x6B1C4E0A, 0x52D3, 0x4F0B, {0x9A, 0x7E, 0x3C, 0x2D, 0x1B, 0x0A, 0x9F, 0x81}};
constexpr wchar_t CLSID_TEXT[] = L"{6B1C4E0A-52D3-4F0B-9A7E-3C2D1B0A9F81}";
constexpr wchar_t PROG_ID[] = L"FreedomSci.JawsApi";

HMODULE module = nullptr;
std::atomic<long> live_objects{0};
std::atomic<long> locks{0};

enum : DISPID { SAY_STRING = 1, STOP_SPEECH = 2, RUN_FUNCTION = 3 };

HRESULT raise(EXCEPINFO* exception) {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->scode = E_FAIL;
    exception->bstrSource = ::SysAllocString(L"JAWS");
    exception->bstrDescription = ::SysAllocString(L"the double was told to raise");
  }
  return DISP_E_EXCEPTION;
}

bool is_bool(const VARIANTARG& v) {
  return v.vt == VT_BOOL && (v.boolVal == VARIANT_TRUE || v.boolVal == VARIANT_FALSE);
}

class JawsObject final : public IDispatch {
 public:
  JawsObject() {
    ++live_objects;
    // Where COM made the object shows which way the caller's calls come.
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const bool known = SUCCEEDED(::CoGetApartmentType(&type, &qualifier));
    const bool single = known && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
    fake::record(LOG, "created", !known ? "in no apartment" : single ? "single-threaded" : "multithreaded");
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) {
      fake::record(LOG, "released");
      --live_objects;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    static constexpr struct {
      const wchar_t* name;
      DISPID id;
    } METHODS[] = {{L"SayString", SAY_STRING}, {L"StopSpeech", STOP_SPEECH}, {L"RunFunction", RUN_FUNCTION}};
    ids[0] = DISPID_UNKNOWN;
    for (const auto& method : METHODS) {
      if (_wcsicmp(names[0], method.name) == 0) ids[0] = method.id;
    }
    // Named arguments are not known either.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* answer,
                                   EXCEPINFO* exception, UINT*) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (parameters == nullptr || (flags & DISPATCH_METHOD) == 0) return refuse(DISP_E_MEMBERNOTFOUND);
    if (parameters->cNamedArgs != 0) return refuse(DISP_E_NONAMEDARGS);
    const UINT count = parameters->cArgs;
    VARIANTARG* arguments = parameters->rgvarg;  // the last argument first
    if (answer != nullptr) ::VariantInit(answer);
    switch (id) {
      case SAY_STRING: {
        if (count != 2) return refuse(DISP_E_BADPARAMCOUNT);
        if (arguments[1].vt != VT_BSTR || !is_bool(arguments[0])) return refuse(DISP_E_TYPEMISMATCH);
        const fake::Utf8 text(reinterpret_cast<const char16_t*>(arguments[1].bstrVal ? arguments[1].bstrVal : L""));
        fake::record(LOG, "SayString", text.text, arguments[0].boolVal == VARIANT_TRUE ? "true" : "false");
        return answer_true(answer, exception);
      }
      case STOP_SPEECH:
        if (count != 0) return refuse(DISP_E_BADPARAMCOUNT);
        fake::record(LOG, "StopSpeech");
        return fake::control_says(CONTROL, "raise") ? raise(exception) : S_OK;
      case RUN_FUNCTION: {
        if (count != 1) return refuse(DISP_E_BADPARAMCOUNT);
        if (arguments[0].vt != VT_BSTR) return refuse(DISP_E_TYPEMISMATCH);
        const fake::Utf8 call(reinterpret_cast<const char16_t*>(arguments[0].bstrVal ? arguments[0].bstrVal : L""));
        fake::record(LOG, "RunFunction", call.text);
        return answer_true(answer, exception);
      }
      default:
        return refuse(DISP_E_MEMBERNOTFOUND);
    }
  }

 private:
  static HRESULT refuse(HRESULT result) {
    fake::record(LOG, "refused");
    return result;
  }
  static HRESULT answer_true(VARIANT* answer, EXCEPINFO* exception) {
    if (fake::control_says(CONTROL, "raise")) return raise(exception);
    if (answer != nullptr) {
      answer->vt = VT_BOOL;
      answer->boolVal = VARIANT_TRUE;
    }
    return S_OK;
  }

  ~JawsObject() = default;
  std::atomic<long> references_{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: its references keep nothing alive but the lock count.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new JawsObject();
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++locks;
    } else {
      --locks;
    }
    return S_OK;
  }
};

Factory factory;

bool set_value(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const auto bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
  const bool ok = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return ok;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) module = instance;
  return TRUE;
}

FAKE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_FAKE_JAWS)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, out);
}

FAKE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return live_objects == 0 && locks == 0 ? S_OK : S_FALSE; }

FAKE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return SELFREG_E_CLASS;
  wchar_t class_key[128];
  std::swprintf(class_key, 128, L"Software\\Classes\\CLSID\\%ls", CLSID_TEXT);
  wchar_t server_key[160];
  std::swprintf(server_key, 160, L"%ls\\InprocServer32", class_key);
  wchar_t prog_id_key[160];
  std::swprintf(prog_id_key, 160, L"%ls\\ProgID", class_key);
  const bool ok = set_value(HKEY_LOCAL_MACHINE, L"Software\\Classes\\FreedomSci.JawsApi", nullptr, L"JawsApi Class") &&
                  set_value(HKEY_LOCAL_MACHINE, L"Software\\Classes\\FreedomSci.JawsApi\\CLSID", nullptr, CLSID_TEXT) &&
                  set_value(HKEY_LOCAL_MACHINE, class_key, nullptr, L"JawsApi Class") &&
                  set_value(HKEY_LOCAL_MACHINE, prog_id_key, nullptr, PROG_ID) &&
                  set_value(HKEY_LOCAL_MACHINE, server_key, nullptr, path) &&
                  set_value(HKEY_LOCAL_MACHINE, server_key, L"ThreadingModel", L"Apartment");
  return ok ? S_OK : SELFREG_E_CLASS;
}

FAKE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  wchar_t class_key[128];
  std::swprintf(class_key, 128, L"Software\\Classes\\CLSID\\%ls", CLSID_TEXT);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, class_key);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\FreedomSci.JawsApi");
  return S_OK;
}

}  // extern "C"
