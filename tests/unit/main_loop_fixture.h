// What the bridge's tests share: the bridge, a fake platform, outputs that record
// what they are asked, and the matchers the tests read them with.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_output.h"
#include "main/main_loop.h"

namespace ta {

using test_support::FakePlatform;
using test_support::OutputJournal;
using test_support::RecordingOutput;
using ::testing::ElementsAre;

}  // namespace ta
