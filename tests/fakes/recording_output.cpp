#include "fakes/recording_output.h"

namespace ta::test_support {

RecordingOutput::~RecordingOutput() { journal_->calls.push_back("destroyed " + name_ + "#" + std::to_string(id_)); }

void RecordingOutput::speak(std::string_view text, bool interrupt) {
  journal_->calls.push_back(std::string("speak(") + (interrupt ? "1" : "0") + "):" + std::string(text));
}

void RecordingOutput::cancel() { journal_->calls.push_back("cancel"); }

bool RecordingOutput::is_active() {
  journal_->calls.push_back("is_active");
  return active_;
}

}  // namespace ta::test_support
