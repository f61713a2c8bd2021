#include "speech/nvda_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_library_fixture.h"
#include "text/utf8.h"

namespace ta {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class NvdaOutputTest : public test_support::FakeLibraryTest {};

TEST_F(NvdaOutputTest, ALibraryWhoseNvdaIsNotRunningIsReleasedAndThereIsNoOutput) {
  // Only "nvdaControllerClient.dll" sits beside the test program.
  EXPECT_EQ(probe_nvda(false), nullptr);
  EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "nvdaController_testIfRunning\tnot running",
                                        "unload\tnvdaControllerClient.dll"));
}

TEST_F(NvdaOutputTest, WhileNvdaRunsTheOutputKeepsItsLibraryAndAsksOncePerCheck) {
  set_nvda_running(true);
  auto output = probe_nvda(false);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "NVDA");
  EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "nvdaController_testIfRunning\trunning"));

  clear_calls();
  EXPECT_TRUE(output->is_active());
  set_nvda_running(false);
  EXPECT_FALSE(output->is_active());
  set_nvda_running(true);
  EXPECT_TRUE(output->is_active());
  output->cancel();
  EXPECT_THAT(nvda_calls(),
              ElementsAre("nvdaController_testIfRunning\trunning", "nvdaController_testIfRunning\tnot running",
                          "nvdaController_testIfRunning\trunning", "nvdaController_cancelSpeech"));

  // Release calls nothing in the library before unloading it.
  clear_calls();
  output.reset();
  EXPECT_THAT(nvda_calls(), ElementsAre("unload\tnvdaControllerClient.dll"));
}

TEST_F(NvdaOutputTest, SpeakCancelsFirstWhenInterruptingAndShowsBrailleOnlyWhenSwitchedOn) {
  const char* const text = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string speak = std::string("nvdaController_speakText\t") + text;
  const std::string braille = std::string("nvdaController_brailleMessage\t") + text;
  const std::string cancel = "nvdaController_cancelSpeech";
  const struct {
    bool braille, interrupt;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, {speak}},
      {false, true, {cancel, speak}},
      {true, false, {speak, braille}},
      {true, true, {cancel, speak, braille}},
  };
  set_nvda_running(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "braille " << c.braille << ", interrupt " << c.interrupt);
    auto output = probe_nvda(c.braille);
    ASSERT_NE(output, nullptr);
    clear_calls();
    output->speak(text, c.interrupt);
    EXPECT_THAT(nvda_calls(), ElementsAreArray(c.calls));
  }
}

TEST_F(NvdaOutputTest, TwoOutputsOnOneLibraryKeepItLoadedUntilTheLastIsGone) {
  set_nvda_running(true);
  auto old_output = probe_nvda(false);
  auto new_output = probe_nvda(false);
  ASSERT_NE(old_output, nullptr);
  ASSERT_NE(new_output, nullptr);
  clear_calls();
  old_output.reset();
  EXPECT_THAT(nvda_calls(), IsEmpty());
  new_output->speak("sigue", false);
  new_output.reset();
  EXPECT_THAT(nvda_calls(), ElementsAre("nvdaController_speakText\tsigue", "unload\tnvdaControllerClient.dll"));
}

// The bridge's own client, as NVDA's side answers it: every call recorded with its
// text, each answering `status` (0 while NVDA runs).
struct RpcRecord {
  std::vector<std::string> calls;
  std::uint32_t status = 0;
  int connections = 0;
};

class RecordingRpcClient final : public NvdaRpcClient {
 public:
  explicit RecordingRpcClient(std::shared_ptr<RpcRecord> record) : record_(std::move(record)) {}
  ~RecordingRpcClient() override { record_->calls.emplace_back("released"); }
  std::uint32_t test_if_running() override { return answer("testIfRunning"); }
  std::uint32_t speak_text(const char16_t* text) override { return answer("speakText", text); }
  std::uint32_t cancel_speech() override { return answer("cancelSpeech"); }
  std::uint32_t braille_message(const char16_t* text) override { return answer("brailleMessage", text); }

 private:
  std::uint32_t answer(const char* operation, const char16_t* text = nullptr) {
    std::string call = operation;
    if (text != nullptr) call += std::string("\t") + utf16_to_utf8_lossy(text);
    record_->calls.push_back(call);
    return record_->status;
  }
  std::shared_ptr<RpcRecord> record_;
};

constexpr std::uint32_t SERVER_UNAVAILABLE = 1722;  // the runtime's status when NVDA does not serve

class NvdaOwnClientTest : public NvdaOutputTest {
 protected:
  // The own client with NVDA's window there or not, and a binding that can be had or not.
  NvdaOwnClient own(bool window, bool binds = true) {
    return {[window] { return window; },
            [record = record_, binds]() -> std::expected<std::unique_ptr<NvdaRpcClient>, std::uint32_t> {
              ++record->connections;
              if (!binds) return std::unexpected(SERVER_UNAVAILABLE);
              return std::make_unique<RecordingRpcClient>(record);
            }};
  }
  std::shared_ptr<RpcRecord> record_ = std::make_shared<RpcRecord>();
};

TEST_F(NvdaOwnClientTest, TheLibraryComesFirstAndTheOwnClientOnlyWhileNvdasWindowIsThere) {
  const struct {
    const char* label;
    bool library_running, window, binds;
    std::uint32_t rpc_status;
    const char* chosen;  // "library", "own" or nullptr
    int connections;
    std::vector<std::string> rpc_calls;
  } cases[] = {
      {"library running", true, true, true, 0, "library", 0, {}},
      {"no window: nothing asked", false, false, true, 0, nullptr, 0, {}},
      {"window, NVDA answers", false, true, true, 0, "own", 1, {"testIfRunning"}},
      {"window, NVDA does not serve", false, true, true, SERVER_UNAVAILABLE, nullptr, 1, {"testIfRunning", "released"}},
      {"window, NVDA refuses", false, true, true, 5, nullptr, 1, {"testIfRunning", "released"}},
      {"window, no binding", false, true, false, 0, nullptr, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    record_ = std::make_shared<RpcRecord>();
    record_->status = c.rpc_status;
    set_nvda_running(c.library_running);
    clear_calls();
    auto output = probe_nvda(false, nullptr, own(c.window, c.binds));
    EXPECT_EQ(record_->connections, c.connections);
    EXPECT_THAT(record_->calls, ElementsAreArray(c.rpc_calls));
    if (c.chosen == nullptr) {
      EXPECT_EQ(output, nullptr);
      continue;
    }
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->name(), "NVDA");
    // Where the next line goes shows which way was taken.
    clear_calls();
    record_->calls.clear();
    output->speak("hola", false);
    const bool through_library = nvda_calls() == std::vector<std::string>{"nvdaController_speakText\thola"};
    const bool through_own = record_->calls == std::vector<std::string>{"speakText\thola"};
    EXPECT_EQ(through_library, std::string(c.chosen) == "library");
    EXPECT_EQ(through_own, std::string(c.chosen) == "own");
  }
}

TEST_F(NvdaOwnClientTest, SpeaksAsTheLibraryOutputDoesAndCarriesOnWhenCallsFail) {
  const char* const text = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string speak = std::string("speakText\t") + text;
  const std::string braille = std::string("brailleMessage\t") + text;
  const struct {
    bool braille, interrupt;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, {speak}},
      {false, true, {"cancelSpeech", speak}},
      {true, false, {speak, braille}},
      {true, true, {"cancelSpeech", speak, braille}},
  };
  for (const std::uint32_t status : {0u, SERVER_UNAVAILABLE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "status " << status << ", braille " << c.braille << ", interrupt "
                                        << c.interrupt);
      record_->status = 0;
      auto output = probe_nvda(c.braille, nullptr, own(true));
      ASSERT_NE(output, nullptr);
      // NVDA goes away after the probe: every call still gets made, none stops the next.
      record_->status = status;
      record_->calls.clear();
      output->speak(text, c.interrupt);
      EXPECT_THAT(record_->calls, ElementsAreArray(c.calls));
    }
  }
}

TEST_F(NvdaOwnClientTest, StaysWhileNvdaAnswersAsRunningAndReleasesItsBindingWhenGone) {
  auto output = probe_nvda(false, nullptr, own(true));
  ASSERT_NE(output, nullptr);
  record_->calls.clear();
  EXPECT_TRUE(output->is_active());
  record_->status = SERVER_UNAVAILABLE;
  EXPECT_FALSE(output->is_active());
  record_->status = 0;
  EXPECT_TRUE(output->is_active());
  output->cancel();
  output.reset();
  EXPECT_THAT(record_->calls,
              ElementsAre("testIfRunning", "testIfRunning", "testIfRunning", "cancelSpeech", "released"));
  EXPECT_THAT(nvda_calls(), ElementsAre("load\tnvdaControllerClient.dll", "nvdaController_testIfRunning\tnot running",
                                        "unload\tnvdaControllerClient.dll"));
}

}  // namespace
}  // namespace ta
