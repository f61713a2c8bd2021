// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <functional>
#include <memory>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// Whether NVDA can be reached now by a way of the bridge's own (its library beside the
// bridge, or the bridge's own client).
using NvdaReachable = std::function<bool()>;

// Loads "Tolk.dll" and calls Tolk_Load. Lets Tolk fall back on the system voice while
// no reader runs (Tolk_TrySAPI, when the library has it). Returns the output when
// Tolk_IsLoaded then answers true; otherwise nullptr, the library released again. With
// `notices`, a "Tolk.dll" beside the bridge that cannot be used is told there. With
// `nvda_reachable`, the output gives way at a check (is_active answers false) when Tolk
// speaks only through its own voice (Tolk_DetectScreenReader names no reader) while
// NVDA can be reached: so NVDA, started or restarted after Tolk was chosen, gets the
// lines back. A Tolk speaking through a reader stays.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_tolk(ReaderNotices* notices = nullptr,
                                                       NvdaReachable nvda_reachable = {});

}  // namespace ta
