// What the main loop's tests share: the loop, a fake platform, outputs that record
// what they are asked, and the matchers the tests read them with.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_platform.h"
#include "fakes/recording_output.h"
#include "main/main_loop.h"

namespace ta {

using test_support::FakePlatform;
using test_support::OutputJournal;
using test_support::RecordingOutput;
using ::testing::ElementsAre;

// Bounds for a clock that moves only when a test moves it: no probe or reader counts as
// hung, and an idle reader's answer is always waited for.
inline constexpr SpeechBounds PATIENT_BOUNDS{.silent_after = std::chrono::hours(1),
                                             .probe_timeout = std::chrono::hours(1),
                                             .answer_wait = std::chrono::seconds(20)};

// Waits until the reader's thread has done what it was handed, so that a test reads
// its record whole.
inline void settle(MainLoop& loop) { ASSERT_TRUE(loop.current_output().settle(std::chrono::seconds(20))); }

// One pass, and the reader's share of it.
inline void run_pass(MainLoop& loop) {
  loop.run_pass();
  settle(loop);
}

}  // namespace ta
