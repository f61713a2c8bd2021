// poll_new_lines on real files: a 64 MB burst of short ASCII lines, the same of
// mixed-script UTF-8, a 16 MB line arriving in 4 KB appends (a poll after each), a log
// replaced by a copy with one more line, and an idle poll of a file that does not change. The sizes vary too, to show
// that the cost grows with the bytes appended and nothing else.
//
//   cmake --preset native-release
//   cmake --build build/native-release --target follower_bench
//   build/native-release/follower_bench
//
// A burst larger than the C library's threshold for mapping memory (32 MB with glibc)
// gets fresh pages at every poll, and their first touch costs about as much as all
// the rest. To see the follower's own cost on memory that is reused:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=1073741824
//     build/native-release/follower_bench   (one command line)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <unistd.h>

#include "bridge/log_follower.h"
#include "platform/platform.h"

namespace {

using ta::LogFollower;
using ta::Platform;
using ta::ReadableFile;
using ta::SystemError;

// A folder for the benchmark's files, removed at exit.
class BenchFolder {
 public:
  BenchFolder() : path_(std::filesystem::temp_directory_path() / ("ta-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& bench_folder() {
  static const BenchFolder folder;
  return folder.path();
}

// Lines as a game writes them: a leading field, the interrupt flag, a sentence.
constexpr std::string_view ASCII_WORDS[] = {"the",   "goblin", "attacks", "you",     "with",   "a",    "rusty",
                                            "sword", "for",    "12",      "damage.", "North:", "door", "open"};
constexpr std::string_view MIXED_WORDS[] = {"ataca",   "pequeño",  "dragón", "espada", "Привет", "дракон", "Δράκος",
                                            "επίθεση", "ドラゴン", "攻撃",   "龙",     "🐉",      "⚔️", "naïve"};

std::string game_line(std::mt19937& random, std::string_view field, std::span<const std::string_view> words) {
  std::string line = std::string(field) + "\t1\t";
  const int count = 3 + static_cast<int>(random() % 8);
  for (int i = 0; i < count; ++i) {
    line += words[random() % words.size()];
    line += ' ';
  }
  line.back() = '\n';
  return line;
}

std::string ascii_line(std::mt19937& random) { return game_line(random, "combat", ASCII_WORDS); }
std::string mixed_line(std::mt19937& random) { return game_line(random, "combate", MIXED_WORDS); }

// A file of about `size` bytes of such lines, made once per kind and size.
std::filesystem::path burst_file(const std::string& kind, std::size_t size) {
  const auto path = bench_folder() / (kind + "-" + std::to_string(size) + ".log");
  if (std::filesystem::exists(path)) return path;
  std::mt19937 random(42);
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  std::size_t written = 0;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1 << 16)) chunk += kind == "ascii" ? ascii_line(random) : mixed_line(random);
    out << chunk;
    written += chunk.size();
  }
  return path;
}

void burst(benchmark::State& state, const std::string& kind) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const auto path = burst_file(kind, size);
  const auto bytes = std::filesystem::file_size(path);
  std::size_t lines = 0;
  for (auto _ : state) {
    LogFollower follower;  // as a bridge started before the burst: from the first byte
    lines = 0;
    // One pass: the burst chunk by chunk, each chunk's lines walked as dispatch does.
    for (;;) {
      auto result = ta::poll_new_lines(ta::system_platform(), path, follower);
      if (!result) {
        state.SkipWithError("the poll failed");
        break;
      }
      for (const std::string_view line : *result) {
        benchmark::DoNotOptimize(line.data());
        ++lines;
      }
      if (!result->more()) break;
    }
    if (follower.read_offset != bytes) state.SkipWithError("the burst was not read whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines);
  state.SetComplexityN(static_cast<std::int64_t>(bytes));
}

void BM_BurstAscii(benchmark::State& state) { burst(state, "ascii"); }
void BM_BurstMixedUtf8(benchmark::State& state) { burst(state, "mixed"); }
BENCHMARK(BM_BurstAscii)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_BurstMixedUtf8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// One line of range(0) KiB in 4 KB appends, with a poll after each append. Only the
// polls are timed. A follower that rescanned pending_bytes from its start would cost
// the square of the line's length. (Lines up to the longest kept, 1 MiB.)
void BM_LongLineIn4KAppends(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 10;
  const auto path = bench_folder() / "long-line.log";
  std::string block(4096, 'x');
  for (std::size_t i = 0; i < block.size(); i += 7) block[i] = ' ';
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.flush();
    LogFollower follower;
    state.ResumeTiming();
    std::size_t delivered = 0;
    for (std::size_t written = 0; written < size; written += block.size()) {
      state.PauseTiming();
      if (written + block.size() >= size) block.back() = '\n';
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      out.flush();
      state.ResumeTiming();
      auto result = ta::poll_new_lines(ta::system_platform(), path, follower);
      if (!result) state.SkipWithError("the poll failed");
      if (result) delivered += result->to_vector().size();
    }
    block.back() = 'x';
    if (delivered != 1) state.SkipWithError("the line did not come out once");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetComplexityN(static_cast<std::int64_t>(size));
}
BENCHMARK(BM_LongLineIn4KAppends)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1020)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The writer that replaces the whole log with a copy holding one more line: the poll
// that finds the copy reads the log's beginning again (at most COMPARED_PREFIX bytes),
// to tell it from a new log, and then the one new line.
void BM_ReplacedByALongerCopy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  std::string content;
  {
    std::ifstream in(burst_file("ascii", size), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto log = bench_folder() / "replaced.log";
  const auto copy = bench_folder() / "replaced.new";
  const auto put = [&](const std::string& text) {
    std::ofstream(copy, std::ios::binary) << text;
    std::filesystem::rename(copy, log);
  };
  const std::string longer = content + "combat\t1\tone more line\n";
  for (auto _ : state) {
    state.PauseTiming();
    put(content);
    LogFollower follower;
    ta::start_following(ta::system_platform(), log, follower);
    put(longer);
    state.ResumeTiming();
    auto result = ta::poll_new_lines(ta::system_platform(), log, follower);
    if (!result || result->to_vector().size() != 1) state.SkipWithError("not the one new line");
  }
}
BENCHMARK(BM_ReplacedByALongerCopy)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// The system platform, counting what a poll asks of the file.
class CountingPlatform final : public Platform {
 public:
  struct Counts {
    std::int64_t statuses = 0, opens = 0, sizes = 0, seeks = 0, reads = 0;
  } counts;

  std::expected<std::unique_ptr<ReadableFile>, SystemError> open_for_reading(
      const std::filesystem::path& path) override {
    ++counts.opens;
    auto file = ta::system_platform().open_for_reading(path);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<File>(std::move(*file), counts);
  }
  std::expected<ta::FileStatus, ta::SystemError> file_status(const std::filesystem::path& p) override {
    ++counts.statuses;
    return ta::system_platform().file_status(p);
  }
  bool path_exists(const std::filesystem::path& p) override { return ta::system_platform().path_exists(p); }
  std::optional<std::filesystem::path> documents_folder() override { return {}; }
  std::optional<std::filesystem::path> executable_path() override { return {}; }
  std::optional<std::filesystem::path> user_data_folder() override { return {}; }
  ta::MonotonicClock::time_point now() override { return ta::MonotonicClock::now(); }
  void pause_and_reap() override {}
  void write_console_line(std::string_view) override {}
  void launch_in_browser(std::string_view) override {}

 private:
  class File final : public ReadableFile {
   public:
    File(std::unique_ptr<ReadableFile> real, Counts& counts) : real_(std::move(real)), counts_(counts) {}
    std::expected<std::uint64_t, SystemError> size() override {
      ++counts_.sizes;
      return real_->size();
    }
    std::expected<void, SystemError> seek(std::uint64_t offset) override {
      ++counts_.seeks;
      return real_->seek(offset);
    }
    std::expected<std::size_t, SystemError> read(std::span<char> buffer) override {
      ++counts_.reads;
      return real_->read(buffer);
    }

   private:
    std::unique_ptr<ReadableFile> real_;
    Counts& counts_;
  };
};

void BM_IdlePoll(benchmark::State& state) {
  const auto path = burst_file("ascii", 1 << 20);
  CountingPlatform platform;
  LogFollower follower;
  follower.read_offset = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto result = ta::poll_new_lines(platform, path, follower);
    if (!result || !result->empty()) state.SkipWithError("an idle poll delivered something");
  }
  const auto polls = static_cast<double>(state.iterations());
  state.counters["statuses/poll"] = static_cast<double>(platform.counts.statuses) / polls;
  state.counters["opens/poll"] = static_cast<double>(platform.counts.opens) / polls;
  state.counters["sizes/poll"] = static_cast<double>(platform.counts.sizes) / polls;
  state.counters["seeks/poll"] = static_cast<double>(platform.counts.seeks) / polls;
  state.counters["reads/poll"] = static_cast<double>(platform.counts.reads) / polls;
}
BENCHMARK(BM_IdlePoll);

// What an idle poll may cost at most: the size asked by path alone.
void BM_BareStatus(benchmark::State& state) {
  const auto path = burst_file("ascii", 1 << 20);
  for (auto _ : state) {
    if (!ta::system_platform().file_status(path)) state.SkipWithError("the size query failed");
  }
}
BENCHMARK(BM_BareStatus);

// What an idle poll cost when it opened the log: the open, the size query and the close.
void BM_BareOpenSizeClose(benchmark::State& state) {
  const auto path = burst_file("ascii", 1 << 20);
  for (auto _ : state) {
    auto file = ta::system_platform().open_for_reading(path);
    if (!file || !(*file)->size()) state.SkipWithError("the open failed");
  }
}
BENCHMARK(BM_BareOpenSizeClose);

}  // namespace

BENCHMARK_MAIN();
