#include "speech/speech_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "speech/own_lines.h"

namespace ta {

// Which probes a thread is inside of: one that did not return is not tried again until
// it does, so that a hung library never gathers a thread per check.
struct ProbeStates {
  std::mutex mutex;
  std::vector<bool> busy;
};

// What the loop and one reader's thread share. The thread owns the output; the loop
// never touches it.
struct SpeechThread::Worker {
  std::mutex mutex;
  std::condition_variable wake;     // the loop to the thread: requests, a check, leave
  std::condition_variable changed;  // the thread to the loop: taken, answered, chosen, ended
  Requests waiting;
  bool check_wanted = false;
  bool working = false;  // the thread holds requests it has taken, or answers a check
  std::uint64_t checks_done = 0;
  std::uint64_t selections = 0;  // selections that ended; `name` is the last one's
  std::string name;
  bool finished = false;
  std::thread thread;

  // Read without the lock, between requests and by the loop's watch.
  std::atomic<bool> leave{false};
  std::atomic<std::uint64_t> cuts{0};  // hand-overs that dropped what waited
  std::atomic<std::uint64_t> calls_begun{0};
  std::atomic<std::uint64_t> calls_ended{0};
  std::atomic<std::uint64_t> probes_begun{0};
  std::atomic<int> probing{-1};
};

namespace {

using Worker = SpeechThread::Worker;
using Requests = SpeechThread::Requests;

constexpr auto LET_GO_WAIT = std::chrono::seconds(1);
constexpr std::string_view UNNAMED_LIBRARY = "Un lector";

// One more on a counter that only the reader's thread writes: a plain store, not a
// locked add, since a burst passes here twice a line.
void count(std::atomic<std::uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The first output that the probes from `first` on yield, else the silent one; nullptr
// when the thread was left behind meanwhile (what a late probe yields is released here).
std::unique_ptr<SpeechOutput> choose(Worker& worker, const OutputProbes& probes, ProbeStates& states, bool braille,
                                     std::size_t first) {
  const ProbeWatch watch{
      .before =
          [&](std::size_t k) {
            {
              const std::lock_guard lock(states.mutex);
              if (states.busy[k]) return false;
              states.busy[k] = true;
            }
            worker.probes_begun.fetch_add(1);
            worker.probing.store(static_cast<int>(k));
            return true;
          },
      .after =
          [&](std::size_t k) {
            worker.probing.store(-1);
            {
              const std::lock_guard lock(states.mutex);
              states.busy[k] = false;
            }
            return !worker.leave.load();
          },
  };
  return select_output(braille, probes, first, &watch);
}

void publish_selection(Worker& worker, const SpeechOutput& output) {
  const std::lock_guard lock(worker.mutex);
  worker.name = std::string(output.name());
  ++worker.selections;
  worker.changed.notify_all();
}

void serve(const std::shared_ptr<Worker>& shared, const std::shared_ptr<const OutputProbes>& probes,
           const std::shared_ptr<ProbeStates>& states, bool braille, std::size_t first) {
  Worker& worker = *shared;
  std::unique_ptr<SpeechOutput> output = choose(worker, *probes, *states, braille, first);
  if (output) publish_selection(worker, *output);
  Requests taken;
  while (output) {
    std::uint64_t cuts_at_take = 0;
    {
      std::unique_lock lock(worker.mutex);
      worker.wake.wait(lock,
                       [&] { return worker.leave.load() || worker.check_wanted || !worker.waiting.list.empty(); });
      if (worker.leave.load()) break;
      if (worker.check_wanted) {
        worker.check_wanted = false;
        worker.working = true;
        lock.unlock();
        count(worker.calls_begun);
        const bool active = output->is_active();
        count(worker.calls_ended);
        if (!active) {
          auto replacement = choose(worker, *probes, *states, braille, 0);
          if (!replacement) break;
          // The replacement exists before the old output gives back what it holds.
          output = std::move(replacement);
          publish_selection(worker, *output);
        }
        lock.lock();
        worker.working = false;
        ++worker.checks_done;
        worker.changed.notify_all();
        continue;
      }
      std::swap(taken, worker.waiting);
      worker.waiting.clear();
      cuts_at_take = worker.cuts.load();
      worker.working = true;
      worker.changed.notify_all();
    }
    for (const Requests::Request& request : taken.list) {
      // A line that interrupts, or a cancel, handed over since: the rest is cut.
      if (worker.cuts.load() != cuts_at_take || worker.leave.load()) break;
      count(worker.calls_begun);
      if (request.kind == Requests::Kind::cancel) {
        output->cancel();
      } else {
        output->speak(std::string_view(taken.text).substr(request.offset, request.length),
                      request.kind == Requests::Kind::speak_interrupting);
      }
      count(worker.calls_ended);
    }
    taken.clear();
    const std::lock_guard lock(worker.mutex);
    worker.working = false;
    worker.changed.notify_all();
  }
  // Released here, on the thread that made it.
  output.reset();
  const std::lock_guard lock(worker.mutex);
  worker.finished = true;
  worker.changed.notify_all();
}

bool has_room(const Requests& waiting, const SpeechBounds& bounds) {
  return waiting.lines() < bounds.most_waiting_lines && waiting.text.size() < bounds.most_waiting_bytes;
}

}  // namespace

void Requests::append(const Requests& more) {
  const std::size_t base = text.size();
  text.append(more.text);
  list.reserve(list.size() + more.list.size());
  for (Request request : more.list) {
    request.offset += base;
    list.push_back(request);
  }
}

std::size_t Requests::drop_oldest(std::size_t most_lines, std::size_t most_bytes) {
  std::size_t keep_from = 0;
  std::size_t bytes = text.size();
  while (keep_from + 1 < list.size() && (list.size() - keep_from > most_lines || bytes > most_bytes)) {
    bytes -= list[keep_from].length;
    ++keep_from;
  }
  if (keep_from == 0) return 0;
  std::size_t dropped_lines = 0;
  for (std::size_t i = 0; i < keep_from; ++i) dropped_lines += list[i].kind != Kind::cancel;
  const std::size_t cut = list[keep_from].offset;
  text.erase(0, cut);
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep_from));
  for (Request& request : list) request.offset -= cut;
  return dropped_lines;
}

SpeechThread::SpeechThread(OutputProbes probes, bool braille, Platform& clock, SpeechBounds bounds)
    : probes_(std::make_shared<const OutputProbes>(std::move(probes))),
      probe_states_(std::make_shared<ProbeStates>()),
      braille_(braille),
      clock_(&clock),
      bounds_(bounds) {
  probe_states_->busy.assign(probes_->size(), false);
}

SpeechThread::~SpeechThread() {
  if (current_) left_.push_back(std::move(current_));
  for (const auto& worker : left_) {
    const std::lock_guard lock(worker->mutex);
    worker->leave.store(true);
    worker->wake.notify_all();
  }
  // The loop never ends, so this runs only in tests: a thread still blocked in a reader
  // keeps what it shares alive and is left to itself.
  const auto deadline = std::chrono::steady_clock::now() + LET_GO_WAIT;
  for (const auto& worker : left_) {
    if (!worker->thread.joinable()) continue;
    std::unique_lock lock(worker->mutex);
    const bool ended = worker->changed.wait_until(lock, deadline, [&] { return worker->finished; });
    lock.unlock();
    if (ended) worker->thread.join();
    else worker->thread.detach();
  }
}

void SpeechThread::start_worker(std::size_t first_probe) {
  auto worker = std::make_shared<Worker>();
  if (current_) {
    // What waited for the reader left behind is said by the new one.
    const std::lock_guard lock(current_->mutex);
    worker->waiting = std::move(current_->waiting);
    current_->waiting.clear();
  }
  try {
    worker->thread = std::thread(serve, worker, probes_, probe_states_, braille_, first_probe);
  } catch (const std::system_error&) {
    // No thread to be had: silence for now, and another try at the next check.
    worker->name = "ninguno";
    worker->selections = 1;
    worker->finished = true;
  }
  if (current_) left_.push_back(std::move(current_));
  current_ = std::move(worker);
  seen_selections_ = 0;
  seen_call_ = 0;
  seen_probe_ = 0;
  silent_ = false;
}

std::vector<std::string> SpeechThread::select() {
  start_worker(0);
  for (;;) {
    {
      std::unique_lock lock(current_->mutex);
      current_->changed.wait_for(lock, bounds_.answer_wait, [&] { return current_->selections > 0; });
      if (current_->selections > 0) {
        name_ = current_->name;
        seen_selections_ = current_->selections;
        break;
      }
    }
    leave_hung_probe();
  }
  return std::exchange(pending_lines_, {});
}

void SpeechThread::leave_hung_probe() {
  const int probing = current_->probing.load();
  const std::uint64_t begun = current_->probes_begun.load();
  if (probing < 0) return;
  const auto now = clock_->now();
  if (begun != seen_probe_) {
    seen_probe_ = begun;
    probe_seen_at_ = now;
    return;
  }
  if (now - probe_seen_at_ < bounds_.probe_timeout) return;
  {
    // The probe may have returned since it was looked at, and its reader taken what
    // waits: such a thread is not left, or the lines it took would go with it. Under the
    // lock, since the thread takes requests only under it.
    const std::lock_guard lock(current_->mutex);
    if (current_->probing.load() != probing || current_->probes_begun.load() != begun) return;
    current_->leave.store(true);
    current_->wake.notify_all();
  }
  const std::string& library = (*probes_)[static_cast<std::size_t>(probing)].library();
  pending_lines_.push_back(
      fill_line(PROBE_SILENT_LINE, {{"{library}", library.empty() ? UNNAMED_LIBRARY : std::string_view(library)}}));
  start_worker(static_cast<std::size_t>(probing) + 1);
}

void SpeechThread::check() {
  if (current_->finished && !current_->thread.joinable()) {
    start_worker(0);
    return;
  }
  std::unique_lock lock(current_->mutex);
  if (current_->check_wanted) return;
  current_->check_wanted = true;
  current_->wake.notify_all();
  const bool idle = !current_->working && current_->calls_begun.load() == current_->calls_ended.load() &&
                    current_->selections > 0 && current_->probing.load() < 0;
  if (!idle) return;
  const std::uint64_t done = current_->checks_done;
  current_->changed.wait_for(lock, bounds_.answer_wait, [&] { return current_->checks_done > done; });
}

void SpeechThread::watch_silence(SpeechNews& news) {
  const std::uint64_t begun = current_->calls_begun.load();
  const bool in_call = begun != current_->calls_ended.load();
  const auto now = clock_->now();
  if (in_call && begun == seen_call_) {
    if (!silent_ && now - call_seen_at_ >= bounds_.silent_after) {
      silent_ = true;
      dropped_ = 0;
      news.lines.push_back(fill_line(READER_SILENT_LINE, {{"{reader}", name_}}));
    }
    return;
  }
  if (silent_) {
    silent_ = false;
    const std::string dropped = std::to_string(dropped_);
    news.lines.push_back(dropped_ == 0
                             ? fill_line(READER_BACK_LINE, {{"{reader}", name_}})
                             : fill_line(READER_BACK_DROPPED_LINE, {{"{reader}", name_}, {"{count}", dropped}}));
    dropped_ = 0;
  }
  seen_call_ = in_call ? begun : 0;
  call_seen_at_ = now;
}

SpeechNews SpeechThread::advance() {
  SpeechNews news;
  std::erase_if(left_, [](const std::shared_ptr<Worker>& worker) {
    {
      const std::lock_guard lock(worker->mutex);
      if (!worker->finished) return false;
    }
    if (worker->thread.joinable()) worker->thread.join();
    return true;
  });
  leave_hung_probe();
  news.lines = std::exchange(pending_lines_, {});
  {
    const std::lock_guard lock(current_->mutex);
    if (current_->selections > seen_selections_) {
      seen_selections_ = current_->selections;
      news.replaced = SpeechNews::Replacement{name_, current_->name};
      name_ = current_->name;
    }
  }
  watch_silence(news);
  return news;
}

bool SpeechThread::make_room() {
  if (silent_) return true;
  std::unique_lock lock(current_->mutex);
  return current_->changed.wait_for(lock, bounds_.answer_wait, [&] { return has_room(current_->waiting, bounds_); });
}

void SpeechThread::hand_over() {
  if (batch_.list.empty()) return;
  {
    const std::lock_guard lock(current_->mutex);
    if (batch_cuts_) {
      current_->waiting.clear();
      current_->cuts.fetch_add(1);
    }
    if (current_->waiting.list.empty()) std::swap(current_->waiting, batch_);
    else current_->waiting.append(batch_);
    // Only a reader that stopped answering loses lines for lack of room.
    if (silent_) dropped_ += current_->waiting.drop_oldest(bounds_.most_waiting_lines, bounds_.most_waiting_bytes);
    current_->wake.notify_all();
  }
  batch_.clear();
  batch_cuts_ = false;
}

bool SpeechThread::settle(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(current_->mutex);
  return current_->changed.wait_for(lock, bound, [&] {
    return current_->finished || (current_->selections > 0 && current_->waiting.list.empty() && !current_->working &&
                                  !current_->check_wanted);
  });
}

void SpeechThread::speak(std::string_view text, bool interrupt) {
  if (interrupt) {
    batch_.clear();
    batch_cuts_ = true;
  }
  batch_.list.push_back(
      {interrupt ? Requests::Kind::speak_interrupting : Requests::Kind::speak, batch_.text.size(), text.size()});
  batch_.text.append(text);
}

void SpeechThread::cancel() {
  batch_.clear();
  batch_cuts_ = true;
  batch_.list.push_back({Requests::Kind::cancel, batch_.text.size(), 0});
}

}  // namespace ta
