#include "fakes/recording_output.h"

namespace ta::test_support {

RecordingOutput::~RecordingOutput() { journal_->add("destroyed " + name_ + "#" + std::to_string(id_)); }

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++entered_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

bool Gate::wait_entered(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= count; });
}

void Gate::open() {
  const std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void RecordingOutput::speak(std::string_view text, bool interrupt) {
  journal_->add(std::string("speak(") + (interrupt ? "1" : "0") + "):" + std::string(text));
  if (gate && text.starts_with("block")) gate->pass();
}

void RecordingOutput::cancel() { journal_->add("cancel"); }

bool RecordingOutput::is_active() {
  journal_->add("is_active");
  return active_;
}

}  // namespace ta::test_support
