#include "platform/console_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace ta {

struct ConsoleWriter::State {
  explicit State(ConsoleLineSink line_sink) : sink(line_sink) {}

  const ConsoleLineSink sink;
  std::mutex mutex;
  std::condition_variable wake;  // a line is waiting, or the writer is stopping
  std::condition_variable idle;  // nothing waits and nothing is being written
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  bool writing = false;
  bool stopping = false;
  bool started = false;
  std::thread thread;
};

namespace {

// The writer's thread: whole lines in their order, the lock never held while writing.
void write_queued_lines(const std::shared_ptr<ConsoleWriter::State>& state);

}  // namespace

ConsoleWriter::ConsoleWriter(ConsoleLineSink sink) : state_(std::make_shared<State>(sink)) {}

ConsoleWriter::~ConsoleWriter() {
  const bool written = flush(CONSOLE_FLUSH_TIMEOUT);
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (!state_->thread.joinable()) return;
  // A thread still blocked in a write keeps the state alive through its own reference
  // and ends with the process.
  if (written) state_->thread.join();
  else state_->thread.detach();
}

bool ConsoleWriter::write_line(std::string line) {
  bool direct = false;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    if (!state_->started) {
      state_->started = true;
      try {
        state_->thread = std::thread(write_queued_lines, state_);
      } catch (const std::system_error&) {
        direct = true;  // no thread to be had: the console is written as it always was
      }
    }
    if (!direct && !state_->thread.joinable()) direct = true;
    if (!direct) {
      const bool room = state_->queue.size() < MAX_QUEUED_CONSOLE_LINES &&
                        (state_->queue.empty() || state_->queued_bytes + line.size() <= MAX_QUEUED_CONSOLE_BYTES);
      if (!room) return false;
      state_->queued_bytes += line.size();
      state_->queue.push_back(std::move(line));
    }
  }
  if (direct) {
    state_->sink(line);
    return true;
  }
  state_->wake.notify_one();
  return true;
}

bool ConsoleWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, timeout, [&] { return state_->queue.empty() && !state_->writing; });
}

namespace {

void write_queued_lines(const std::shared_ptr<ConsoleWriter::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
    if (state->queue.empty()) return;
    // Whole lines in order, as many as fit in one write of CONSOLE_WRITE_BYTES (at least
    // one): a slow console then costs one call per batch, not per line, and a burst
    // loses fewer lines to a full queue.
    std::string batch = std::move(state->queue.front());
    state->queue.pop_front();
    while (!state->queue.empty() && batch.size() + state->queue.front().size() <= CONSOLE_WRITE_BYTES) {
      batch += state->queue.front();
      state->queue.pop_front();
    }
    state->queued_bytes -= batch.size();
    state->writing = true;
    lock.unlock();
    state->sink(batch);
    lock.lock();
    state->writing = false;
    if (state->queue.empty()) state->idle.notify_all();
  }
}

}  // namespace

}  // namespace ta
