// A speech output that records every call made to it, in order.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/speech_output.h"

namespace ta::test_support {

struct OutputJournal {
  // "speak(1):text", "speak(0):text", "cancel", "is_active", "destroyed <name>#<id>".
  // Read directly only while no reader's thread can write (after it settled).
  std::vector<std::string> calls;

  void add(std::string call) {
    const std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Whether `call` is in the record, while readers' threads may still write.
  [[nodiscard]] bool has(const std::string& call) {
    const std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  std::mutex mutex;
};

// Polls `done` until it holds, within a generous bound.
template <class Done>
[[nodiscard]] bool wait_for(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds whoever passes it until it is opened: a reader that does not answer, on command.
class Gate {
 public:
  // Waits here until the gate is open; counts who came.
  void pass();
  // Whether `count` calls have come to the gate, within a generous bound.
  [[nodiscard]] bool wait_entered(int count);
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

class RecordingOutput final : public SpeechOutput {
 public:
  RecordingOutput(std::string name, std::shared_ptr<OutputJournal> journal, bool active = true, int id = 0)
      : active_(active), name_(std::move(name)), journal_(std::move(journal)), id_(id) {}
  ~RecordingOutput() override;

  std::string_view name() const override { return name_; }
  void speak(std::string_view text, bool interrupt) override;
  void cancel() override;
  bool is_active() override;

  bool active_;  // what is_active answers; a test may change it
  // A speak of a text that begins with "block" waits at this gate, once recorded.
  std::shared_ptr<Gate> gate;

 private:
  std::string name_;
  std::shared_ptr<OutputJournal> journal_;
  int id_;
};

}  // namespace ta::test_support
