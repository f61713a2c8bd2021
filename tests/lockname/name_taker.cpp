// ta_name_taker folder|file LOG: makes an event under the name of LOG's lock (the one of
// its folder and name, or the one of the file itself), as the bridge's own functions
// compute it, prints "listo" and keeps the event until its standard input ends.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/lock_names_windows.h"

int wmain(int argc, wchar_t** argv) {
  const std::wstring which = argc == 3 ? argv[1] : L"";
  if (which != L"folder" && which != L"file") {
    std::fputs("uso: ta_name_taker folder|file LOG\n", stderr);
    return 2;
  }
  const std::optional<std::wstring> name =
      which == L"folder" ? ta::folder_lock_name(argv[2]) : ta::file_lock_name(argv[2]);
  if (!name) {
    std::fputs("sin nombre de bloqueo para ese log\n", stderr);
    return 1;
  }
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name->c_str());
  if (event == nullptr) {
    std::fprintf(stderr, "error %lu\n", ::GetLastError());
    return 1;
  }
  std::fputs("listo\n", stdout);
  std::fflush(stdout);
  char piece[64];
  while (std::fread(piece, 1, sizeof piece, stdin) > 0) {
  }
  ::CloseHandle(event);
  return 0;
}
