// A stand-in for cmd.exe that starts nothing. When TA_FAKE_CMD_RECORD names a
// folder, it writes the command line it was given, as UTF-8, into a new file of its
// own there (call-<pid>); otherwise it does nothing at all.
//
// Before that record it can look at what it inherited:
// - TA_FAKE_CMD_LEAK_PROBE, a handle value in decimal: it writes "leaked" through that
//   handle, which reaches the parent's file only if the handle was inherited;
// - it writes into std-<pid> one digit for each of its standard input, output and
//   error: 1 when it is a usable handle, 0 when not.
// With TA_FAKE_CMD_SLEEP_MS it then stays that long, as a slow interpreter would.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), 32768);
  if (length == 0 || length >= 32768) return {};
  value.resize(length);
  return value;
}

// Whole or not at all: a test that sees the file sees all of it.
bool write_file(const std::wstring& path, const std::string& text) {
  const std::wstring partial = path + L".tmp";
  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  ::CloseHandle(file);
  return ok && ::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool usable(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) || ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

int main() {
  const std::wstring folder = variable(L"TA_FAKE_CMD_RECORD");
  if (folder.empty()) return 0;
  const std::wstring id = std::to_wstring(::GetCurrentProcessId());

  if (const std::wstring probe = variable(L"TA_FAKE_CMD_LEAK_PROBE"); !probe.empty()) {
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(probe.c_str(), nullptr, 10)));
    DWORD written = 0;
    ::WriteFile(handle, "leaked", 6, &written, nullptr);
  }
  std::string standard;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) standard += usable(which) ? '1' : '0';
  if (!write_file(folder + L"\\std-" + id, standard)) return 1;

  const wchar_t* line = ::GetCommandLineW();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return 1;
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  if (!write_file(folder + L"\\call-" + id, text)) return 1;

  if (const std::wstring pause = variable(L"TA_FAKE_CMD_SLEEP_MS"); !pause.empty()) {
    ::Sleep(static_cast<DWORD>(std::wcstoul(pause.c_str(), nullptr, 10)));
  }
  return 0;
}
