// The line protocol of the log: "@cancel", "@ping", "@open" TAB argument, and speech
// lines of three TAB-separated fields (ignored, interrupt flag "1", text).
#pragma once

#include <functional>
#include <string_view>

#include "speech/speech_output.h"

namespace ta {

// Receives the argument of an "@open" line, untrimmed.
using OpenHandler = std::function<void(std::string_view argument)>;

// Interprets one complete, non-empty line: cancels, ignores, opens, or speaks it
// through `output`. Each line makes at most one call.
void dispatch_line(std::string_view line, SpeechOutput& output, const OpenHandler& open_target);

}  // namespace ta
