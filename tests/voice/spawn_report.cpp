// A spawn command for the tests: writes what it was started with (its arguments, its
// open descriptors, its signal mask and ignored signals) to the file named by
// TA_SPAWN_REPORT, one item a line, and whether it leads a session of its own (no
// terminal, no process group of the bridge's), and fails, as a daemon that cannot
// start would.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* report_path = std::getenv("TA_SPAWN_REPORT");
  if (report_path == nullptr) return 2;
  std::string report;
  for (int i = 1; i < argc; ++i) report += std::string("argument ") + argv[i] + "\n";
  // The listing's own descriptor shows too; it is the one dirfd() names.
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const std::string own = std::to_string(::dirfd(folder));
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != own) report += "descriptor " + name + "\n";
    }
    ::closedir(folder);
  }
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal = 1; signal < 32; ++signal) {
    if (::sigismember(&mask, signal) == 1) report += "blocked " + std::to_string(signal) + "\n";
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      report += "ignored " + std::to_string(signal) + "\n";
    }
  }
  report += ::getsid(0) == ::getpid() ? "session own\n" : "session shared\n";
  std::ofstream(report_path) << report;
  return 1;
}
