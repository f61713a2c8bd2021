// A speech output that records every call made to it, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "speech/speech_output.h"

namespace ta::test_support {

struct OutputJournal {
  // "speak(1):text", "speak(0):text", "cancel", "is_active", "destroyed <name>#<id>"
  std::vector<std::string> calls;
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

 private:
  std::string name_;
  std::shared_ptr<OutputJournal> journal_;
  int id_;
};

}  // namespace ta::test_support
