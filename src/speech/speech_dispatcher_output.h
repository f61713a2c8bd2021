// Speech through Speech Dispatcher, the voice that every Linux screen reader speaks
// through. Its client library is loaded at run time, so the bridge starts and falls
// back to the silent output on a machine without it.
#pragma once

#include <memory>
#include <string_view>

#include "speech/speech_output.h"

namespace ta {

// The client library's file name.
inline constexpr std::string_view SPEECHD_LIBRARY = "libspeechd.so.2";

// Loads the client library `library_name` and opens a connection to the daemon
// (starting it when the library is allowed to), with text, never SSML, as the data
// mode. Nothing when the library, one of its functions or the connection cannot be
// had; everything acquired is released again then. Prints nothing.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_speech_dispatcher(std::string_view library_name);

}  // namespace ta
