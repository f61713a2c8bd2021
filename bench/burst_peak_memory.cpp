// The memory a burst costs: the peak resident size that one poll of a burst adds,
// against the burst's size. Run once per burst, in a fresh process:
//   build/native-release/burst_peak_memory ascii 64
//   build/native-release/burst_peak_memory mixed 64
//   build/native-release/burst_peak_memory tiny 64    (a line of one byte: "a\n")
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/log_follower.h"
#include "platform/platform.h"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: burst_peak_memory ascii|mixed|tiny MEGABYTES\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  const std::string line = kind == "ascii"  ? "combat\t1\tthe goblin attacks you with a rusty sword for 12 damage.\n"
                           : kind == "tiny" ? "a\n"
                                            : "combate\t1\tel pequeño dragón ataca: Привет Δράκος ドラゴン 攻撃 🐉\n";
  const auto path = std::filesystem::temp_directory_path() / ("ta-peak-" + std::to_string(::getpid()) + ".log");
  {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    while (chunk.size() < (1 << 16)) chunk += line;
    for (std::size_t written = 0; written < size; written += chunk.size()) out << chunk;
  }
  const auto bytes = std::filesystem::file_size(path);
  const long before = peak_kib();
  ta::LogFollower follower;
  // One pass, as the bridge makes it: piece by piece, each piece's lines walked.
  std::size_t count = 0;
  bool failed = false;
  for (;;) {
    auto lines = ta::poll_new_lines(ta::system_platform(), path, follower);
    if (!lines) {
      failed = true;
      break;
    }
    for (const std::string_view text : *lines) count += text.empty() ? 0 : 1;
    if (!lines->more()) break;
  }
  const long after = peak_kib();
  std::filesystem::remove(path);
  if (failed) return 1;
  const double added = static_cast<double>(after - before) * 1024.0;
  std::printf("%s burst of %.1f MB, %zu lines: the poll added %.1f MB at its peak, %.2f times the burst\n",
              kind.c_str(), static_cast<double>(bytes) / 1e6, count, added / 1e6, added / static_cast<double>(bytes));
  return 0;
}
