// A stand-in for cmd.exe that starts nothing. When TA_FAKE_CMD_RECORD names a
// folder, it writes the command line it was given, as UTF-8, into a new file of its
// own there; otherwise it does nothing at all.
#include <windows.h>

#include <string>

int main() {
  std::wstring folder(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"TA_FAKE_CMD_RECORD", folder.data(), 32768);
  if (length == 0 || length >= 32768) return 0;
  folder.resize(length);
  const std::wstring record = folder + L"\\call-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring partial = record + L".tmp";

  const wchar_t* line = ::GetCommandLineW();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return 1;
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL

  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  ::CloseHandle(file);
  // Whole or not at all: a test that sees the record sees all of it.
  if (!ok || !::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
  return 0;
}
