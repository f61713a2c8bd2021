// JAWS's automation object through COM. Its methods are found by name (GetIDsOfNames)
// and called through Invoke, so the bridge needs no type library of JAWS. The calling
// thread joins the multithreaded apartment, as the SAPI voice's does; an object that
// is registered for a single-threaded apartment is then made by COM in an apartment
// of its own, and every call reaches it through COM's IDispatch marshaller.
#include <array>
#include <cstdint>
#include <utility>

#include "platform/com_voice.h"
#include "platform/jaws_com_calls_windows.h"

namespace ta {

namespace {

// What a method that raised an exception hands back belongs to the caller.
void free_exception(EXCEPINFO& exception) {
  if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
  ::SysFreeString(exception.bstrSource);
  ::SysFreeString(exception.bstrDescription);
  ::SysFreeString(exception.bstrHelpFile);
}

// A BSTR that is freed when it goes; null when the memory could not be had.
class OwnedBstr {
 public:
  explicit OwnedBstr(std::u16string_view text)
      : text_(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { ::SysFreeString(text_); }
  [[nodiscard]] BSTR get() const { return text_; }

 private:
  BSTR text_;
};

enum Method : std::size_t { SAY_STRING, STOP_SPEECH, RUN_FUNCTION, METHOD_COUNT };

// The names as the object's IDispatch knows them; GetIDsOfNames takes them unconst.
constexpr std::array<const wchar_t*, METHOD_COUNT> METHOD_NAMES = {L"SayString", L"StopSpeech", L"RunFunction"};

class DispatchJawsApi final : public JawsApi {
 public:
  DispatchJawsApi(IDispatch* object, const ComCalls& com) : object_(object), com_(&com) {}
  DispatchJawsApi(const DispatchJawsApi&) = delete;
  DispatchJawsApi& operator=(const DispatchJawsApi&) = delete;
  ~DispatchJawsApi() override = default;

  bool say_string(std::u16string_view text, bool flush) override {
    const OwnedBstr wide(text);
    if (wide.get() == nullptr) return false;
    // Invoke takes the arguments last first.
    std::array<VARIANTARG, 2> arguments{};
    arguments[0].vt = VT_BOOL;
    arguments[0].boolVal = flush ? VARIANT_TRUE : VARIANT_FALSE;
    arguments[1].vt = VT_BSTR;
    arguments[1].bstrVal = wide.get();
    return invoke(SAY_STRING, arguments.data(), arguments.size());
  }

  bool stop_speech() override { return invoke(STOP_SPEECH, nullptr, 0); }

  bool run_function(std::u16string_view call) override {
    const OwnedBstr wide(call);
    if (wide.get() == nullptr) return false;
    VARIANTARG argument{};
    argument.vt = VT_BSTR;
    argument.bstrVal = wide.get();
    return invoke(RUN_FUNCTION, &argument, 1);
  }

 private:
  // The method's DISPID, asked for once and kept while the object lives; a name the
  // object does not know is asked for again at its next call.
  bool dispatch_id(Method method, DISPID& id) {
    if (known_[method]) {
      id = ids_[method];
      return true;
    }
    LPOLESTR name = const_cast<LPOLESTR>(METHOD_NAMES[method]);
    const HRESULT result = dispatch()->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &ids_[method]);
    if (FAILED(result)) {
      drop_pending_error(*com_);
      return false;
    }
    known_[method] = true;
    id = ids_[method];
    return true;
  }

  bool invoke(Method method, VARIANTARG* arguments, std::size_t count) {
    DISPID id = DISPID_UNKNOWN;
    if (!dispatch_id(method, id)) return false;
    DISPPARAMS parameters{arguments, nullptr, static_cast<UINT>(count), 0};
    VARIANT answer;
    ::VariantInit(&answer);
    EXCEPINFO exception{};
    UINT wrong_argument = 0;
    const HRESULT result = dispatch()->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &answer,
                                              &exception, &wrong_argument);
    if (result == DISP_E_EXCEPTION) free_exception(exception);
    if (FAILED(result)) {
      drop_pending_error(*com_);
      ::VariantClear(&answer);
      return false;
    }
    const bool said_false = answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE;
    ::VariantClear(&answer);
    return !said_false;
  }

  [[nodiscard]] IDispatch* dispatch() const { return static_cast<IDispatch*>(object_.get()); }

  Owned<ComReferenceTraits> object_;  // the IDispatch
  const ComCalls* com_;
  std::array<DISPID, METHOD_COUNT> ids_{};
  std::array<bool, METHOD_COUNT> known_{};
};

}  // namespace

std::unique_ptr<JawsApi> create_jaws_api(const ComCalls& com) {
  // Already initialised, or in another apartment: the object is tried all the same.
  com.initialize(nullptr, COINIT_MULTITHREADED);
  CLSID class_id{};
  if (FAILED(com.class_from_prog_id(JAWS_API_PROG_ID, &class_id))) {
    drop_pending_error(com);
    return nullptr;
  }
  void* object = nullptr;
  if (FAILED(com.create_instance(class_id, nullptr, CLSCTX_ALL, IID_IDispatch, &object))) {
    drop_pending_error(com);
    return nullptr;
  }
  if (object == nullptr) return nullptr;
  return std::make_unique<DispatchJawsApi>(static_cast<IDispatch*>(object), com);
}

std::unique_ptr<JawsApi> create_jaws_api() { return create_jaws_api(system_com_calls()); }

}  // namespace ta
