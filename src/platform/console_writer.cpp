#include "platform/console_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace ta {

struct ConsoleWriter::Shared {
  explicit Shared(ConsoleLineSink line_sink) : sink(line_sink) {}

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
void write_queued_lines(const std::shared_ptr<ConsoleWriter::Shared>& shared);

}  // namespace

ConsoleWriter::ConsoleWriter(ConsoleLineSink sink) : shared_(std::make_shared<Shared>(sink)) {}

ConsoleWriter::~ConsoleWriter() {
  const bool written = flush(CONSOLE_FLUSH_TIMEOUT);
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (!shared_->thread.joinable()) return;
  // A thread still blocked in a write keeps what it shares alive through its own
  // reference and ends with the process.
  if (written) shared_->thread.join();
  else shared_->thread.detach();
}

bool ConsoleWriter::write_line(std::string line) {
  bool direct = false;
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return false;
    if (!shared_->started) {
      shared_->started = true;
      try {
        shared_->thread = std::thread(write_queued_lines, shared_);
      } catch (const std::system_error&) {
        direct = true;  // no thread to be had: the console is written as it always was
      }
    }
    if (!direct && !shared_->thread.joinable()) direct = true;
    if (!direct) {
      const bool room = shared_->queue.size() < MAX_QUEUED_CONSOLE_LINES &&
                        (shared_->queue.empty() || shared_->queued_bytes + line.size() <= MAX_QUEUED_CONSOLE_BYTES);
      if (!room) return false;
      shared_->queued_bytes += line.size();
      shared_->queue.push_back(std::move(line));
    }
  }
  if (direct) {
    shared_->sink(line);
    return true;
  }
  shared_->wake.notify_one();
  return true;
}

bool ConsoleWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, timeout, [&] { return shared_->queue.empty() && !shared_->writing; });
}

namespace {

void write_queued_lines(const std::shared_ptr<ConsoleWriter::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return !shared->queue.empty() || shared->stopping; });
    if (shared->queue.empty()) return;
    // Whole lines in order, as many as fit in one write of CONSOLE_WRITE_BYTES (at least
    // one): a slow console then costs one call per batch, not per line, and a burst
    // loses fewer lines to a full queue.
    std::string batch = std::move(shared->queue.front());
    shared->queue.pop_front();
    while (!shared->queue.empty() && batch.size() + shared->queue.front().size() <= CONSOLE_WRITE_BYTES) {
      batch += shared->queue.front();
      shared->queue.pop_front();
    }
    shared->queued_bytes -= batch.size();
    shared->writing = true;
    lock.unlock();
    shared->sink(batch);
    lock.lock();
    shared->writing = false;
    if (shared->queue.empty()) shared->idle.notify_all();
  }
}

}  // namespace

}  // namespace ta
