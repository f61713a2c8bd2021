// JAWS's automation object, "FreedomSci.JawsApi", called by name through its IDispatch
// (late binding: no header of JAWS is needed, and any JAWS that registers the object
// answers). Windows only; elsewhere there is no object to create.
#pragma once

#include <memory>
#include <string_view>

namespace ta {

// One reference to the object, released when this is destroyed. Each call hands its
// text over as a BSTR of exactly the units given (a NUL inside is kept) and waits for
// JAWS's answer; it returns true when the call reached the object and the object did
// not answer false. A call that fails is dropped, with the error object COM may have
// left for the thread; nothing of it outlives the call.
class JawsApi {
 public:
  virtual ~JawsApi() = default;
  // SayString(text, flush): speaks `text`; with `flush`, what JAWS is saying stops first.
  virtual bool say_string(std::u16string_view text, bool flush) = 0;
  // StopSpeech(): stops what JAWS is saying.
  virtual bool stop_speech() = 0;
  // RunFunction(call): runs `call`, a call of a JAWS script function written as a
  // script would write it, such as BrailleString("hola").
  virtual bool run_function(std::u16string_view call) = 0;
};

// Puts the calling thread into the multithreaded apartment (never undone, whatever the
// answer), finds the class registered under the ProgID "FreedomSci.JawsApi" and creates
// the object for IDispatch. nullptr when any step fails (no JAWS, a JAWS too old to
// register the object, a registration that is broken), with the thread's pending
// error object released then. Prints nothing.
[[nodiscard]] std::unique_ptr<JawsApi> create_jaws_api();

}  // namespace ta
