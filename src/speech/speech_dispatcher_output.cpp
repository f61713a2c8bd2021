// Speech Dispatcher through libspeechd, in its single-threaded connection mode: every
// call is a request on the daemon's socket answered before it returns. A daemon that
// goes away shows as a failed call (the process ignores SIGPIPE), and the output then
// reports itself inactive so that the next check selects again.
#include "speech/speech_dispatcher_output.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "speech/dynamic_library.h"
#include "speech/system_voice.h"

namespace ta {

namespace {

// The parts of libspeechd's interface the bridge uses, as its header documents them.
struct SpeechdConnection;  // opaque
enum SpeechdMode : int { SPD_MODE_SINGLE = 0 };
enum SpeechdDataMode : int { SPD_DATA_TEXT = 0 };
enum SpeechdPriority : int { SPD_MESSAGE = 2 };

using OpenFunction = SpeechdConnection*(const char* client_name, const char* connection_name, const char* user_name,
                                        SpeechdMode mode, const void* address, int autospawn, char** error_result);
using SetDataModeFunction = int(SpeechdConnection*, SpeechdDataMode);
using SayFunction = int(SpeechdConnection*, SpeechdPriority, const char* text);
using CancelFunction = int(SpeechdConnection*);
using CloseFunction = void(SpeechdConnection*);

struct SpeechdFunctions {
  OpenFunction* open2;
  SetDataModeFunction* set_data_mode;
  SayFunction* say;
  CancelFunction* cancel;
  CloseFunction* close;
};

class SpeechDispatcherOutput final : public SpeechOutput {
 public:
  SpeechDispatcherOutput(DynamicLibrary library, const SpeechdFunctions& functions, SpeechdConnection* connection)
      : library_(std::move(library)), functions_(functions), connection_(connection) {}
  SpeechDispatcherOutput(const SpeechDispatcherOutput&) = delete;
  SpeechDispatcherOutput& operator=(const SpeechDispatcherOutput&) = delete;
  ~SpeechDispatcherOutput() override { functions_.close(connection_); }

  [[nodiscard]] std::string_view name() const override { return "Speech Dispatcher"; }

  void speak(std::string_view text, bool interrupt) override {
    if (interrupt) cancel();
    // Like every other output, the text ends at a NUL inside it.
    const std::string terminated(text);
    // SPD_MESSAGE queues behind what is being said and drops nothing that waits.
    if (functions_.say(connection_, SPD_MESSAGE, terminated.c_str()) < 0) failed_ = true;
  }

  void cancel() override {
    if (functions_.cancel(connection_) != 0) failed_ = true;
  }

  // Between lines nothing else would notice a daemon that has gone, so the check asks
  // it for the text mode once more: a cheap request that changes nothing.
  [[nodiscard]] bool is_active() override {
    if (!failed_ && functions_.set_data_mode(connection_, SPD_DATA_TEXT) != 0) failed_ = true;
    return !failed_;
  }

 private:
  DynamicLibrary library_;
  SpeechdFunctions functions_;
  SpeechdConnection* connection_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<SpeechOutput> probe_speech_dispatcher(std::string_view library_name) {
  auto library = DynamicLibrary::load(library_name);
  if (!library) return nullptr;
  auto open2 = library->resolve_function<OpenFunction>("spd_open2");
  auto set_data_mode = library->resolve_function<SetDataModeFunction>("spd_set_data_mode");
  auto say = library->resolve_function<SayFunction>("spd_say");
  auto cancel = library->resolve_function<CancelFunction>("spd_cancel");
  auto close = library->resolve_function<CloseFunction>("spd_close");
  if (!open2 || !set_data_mode || !say || !cancel || !close) return nullptr;
  const SpeechdFunctions functions{*open2, *set_data_mode, *say, *cancel, *close};

  char* error = nullptr;
  SpeechdConnection* connection =
      functions.open2("ta-bridge", "main", nullptr, SPD_MODE_SINGLE, nullptr, /*autospawn=*/1, &error);
  // The library's own message, allocated for the caller; the probe reports nothing.
  std::free(error);
  if (connection == nullptr) return nullptr;
  if (functions.set_data_mode(connection, SPD_DATA_TEXT) != 0) {
    functions.close(connection);
    return nullptr;
  }
  return std::make_unique<SpeechDispatcherOutput>(std::move(*library), functions, connection);
}

std::unique_ptr<SpeechOutput> probe_system_voice() { return probe_speech_dispatcher(SPEECHD_LIBRARY); }

}  // namespace ta
