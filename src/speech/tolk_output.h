// Speech through any screen reader that the Tolk library drives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// Whether NVDA can be reached now by a way of the bridge's own (its library beside the
// bridge, or the bridge's own client).
using NvdaReachable = std::function<bool()>;

// How long Tolk's check waits for `reachable` to answer.
inline constexpr std::chrono::milliseconds MOST_NVDA_REACHABLE_WAIT{1000};

// `reachable` asked on a thread of its own, so that an NVDA that hangs in a call holds
// no output that asks. Returns false when the answer has not come within `bound`, and
// at once, without asking again, while that ask has still not returned (or when no
// thread can be had); otherwise what `reachable` answered.
[[nodiscard]] NvdaReachable bounded_nvda_reachable(NvdaReachable reachable,
                                                   std::chrono::milliseconds bound = MOST_NVDA_REACHABLE_WAIT);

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
