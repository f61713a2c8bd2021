// ta_test_writer MODE LOG COUNT: writes COUNT speech lines "x<TAB>1<TAB>MODE N" to LOG,
// one operation per line, as fast as it can, and prints "fallos: F" with the number of
// operations that Windows refused (each refused one is tried again until it works).
//   replace   writes the whole text to LOG.tmp, then MoveFileExW(LOG.tmp, LOG, REPLACE_EXISTING)
//   recreate  DeleteFileW(LOG), then CreateFileW(LOG, CREATE_NEW) with the whole text
//   reopen    opens LOG for each line, sharing nothing but writing, appends the line, closes
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool write_all(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

bool write_new(const std::wstring& path, const std::string& text, DWORD disposition) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = write_all(file, text);
  ::CloseHandle(file);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("uso: ta_test_writer replace|recreate|reopen LOG COUNT\n", stderr);
    return 2;
  }
  const std::wstring mode = argv[1];
  const std::wstring log = argv[2];
  const std::wstring temporary = log + L".tmp";
  const long count = std::wcstol(argv[3], nullptr, 10);
  std::string mode_text(mode.begin(), mode.end());
  std::string text;
  long failures = 0;
  const auto attempt = [&](auto operation) {
    for (int tries = 0; tries < 10000; ++tries) {
      if (operation()) return true;
      ++failures;
      std::fprintf(stderr, "%s: error %lu\n", mode_text.c_str(), ::GetLastError());
      ::Sleep(1);
    }
    return false;
  };
  for (long i = 1; i <= count; ++i) {
    const std::string line = "x\t0\t" + mode_text + " " + std::to_string(i) + "\n";
    text += line;
    bool ok = false;
    if (mode == L"replace") {
      ok = attempt([&] { return write_new(temporary, text, CREATE_ALWAYS); }) &&
           attempt([&] { return ::MoveFileExW(temporary.c_str(), log.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
    } else if (mode == L"recreate") {
      ok = attempt([&] { return ::DeleteFileW(log.c_str()) != 0 || ::GetLastError() == ERROR_FILE_NOT_FOUND; }) &&
           attempt([&] { return write_new(log, text, CREATE_NEW); });
    } else if (mode == L"reopen") {
      ok = attempt([&] {
        HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool written = write_all(file, line);
        ::CloseHandle(file);
        return written;
      });
    }
    if (!ok) {
      std::printf("fallos: %ld\n", failures);
      return 1;
    }
  }
  std::printf("fallos: %ld\n", failures);
  return 0;
}
