// What an idle bridge must cost at least: the open, the size query and the close of
// the log, then the 15 ms pause, for ever, through the same platform layer as the
// bridge. bench/idle_cost.py runs it beside the bridge and compares their CPU time.
//   bare_poll_loop LOG
#include <cstdio>
#include <filesystem>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_poll_loop LOG\n");
    return 2;
  }
  const std::filesystem::path log = argv[1];
  ta::Platform& platform = ta::system_platform();
  for (;;) {
    if (auto file = platform.open_for_reading(log)) (void)(*file)->size();
    platform.pause_and_reap();
  }
}
