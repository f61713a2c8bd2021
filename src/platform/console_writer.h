// Console lines written behind the bridge's back, so that a standard output that is
// full, never read or held by a console selection can never stop a pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ta {

// At most this many lines wait for the console; a line beyond that is dropped whole.
inline constexpr std::size_t MAX_QUEUED_CONSOLE_LINES = 256;
// At most this many bytes wait for the console, unless a single line alone is longer:
// a line that finds nothing waiting is always taken.
inline constexpr std::size_t MAX_QUEUED_CONSOLE_BYTES = std::size_t{1} << 20;
// The writer's thread hands the console at most this many bytes of whole lines in one
// write (a single longer line alone). No more than a pipe takes at once (PIPE_BUF on
// Linux), so that a reader who stops reading never gets a batch cut inside a line.
inline constexpr std::size_t CONSOLE_WRITE_BYTES = 4096;
// How long the writer, when it is destroyed at the end of the process, waits for what
// is still queued (the usage text) to reach standard output.
inline constexpr std::chrono::milliseconds CONSOLE_FLUSH_TIMEOUT{2000};

// Writes whole lines (each text with its line feed) to standard output, blocking for
// as long as the console takes. Runs on the writer's own thread; when no thread could
// be started, on the thread that calls write_line.
using ConsoleLineSink = void (*)(std::string_view line);

// A bounded queue of lines in their order, written one by one by a thread of its own.
//
// The bridge is otherwise one thread. This one is the exception, on purpose and kept
// tiny: it only takes whole lines out of the queue and hands them to the blocking
// platform write, and it touches nothing else of the bridge.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(ConsoleLineSink sink);
  // Waits up to CONSOLE_FLUSH_TIMEOUT for the queued lines to be written, then lets go
  // of the thread (one still blocked in a write is left to end with the process).
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues `line` (which already ends in its line feed) and returns at once, without
  // ever waiting for the console. When the queue is full the line is dropped whole.
  // Returns false when it was dropped. Without a thread from the system, the line goes
  // to the sink on the calling thread, which then waits for the console.
  bool write_line(std::string line);

  // Waits up to `timeout` until every queued line has been written. True when they have.
  bool flush(std::chrono::milliseconds timeout);

  // The queue and its lock, the sink and the thread: what the writer and its thread
  // share. The thread's reference keeps it alive.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace ta
