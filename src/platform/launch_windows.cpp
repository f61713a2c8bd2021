#include <windows.h>

#include <string>
#include <vector>

#include "bridge/start_command_line.h"
#include "platform/launch.h"

namespace ta {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring joined(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && !is_separator(folder.back())) folder.push_back(L'\\');
  folder.append(name);
  return folder;
}

// A folder that a Windows function writes into a buffer it is given.
template <typename Query>
std::wstring system_folder(Query query) {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = query(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length >= folder.size()) return {};
  folder.resize(length);
  return folder;
}

std::wstring environment(const wchar_t* name) {
  std::wstring value(1024, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool is_absolute(std::wstring_view folder) {
  if (folder.size() >= 3 && folder[1] == L':' && is_separator(folder[2])) return true;
  return folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1]);
}

// The folders of PATH in order. Quotes around an entry are dropped; an empty or
// relative entry would mean the working directory, where anyone may have put a
// cmd.exe, and is skipped.
std::vector<std::wstring> path_folders() {
  std::vector<std::wstring> folders;
  const std::wstring path = environment(L"PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    std::erase(folder, L'"');
    if (is_absolute(folder)) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// cmd.exe in the bridge's own folder, the system folder, the Windows folder, then PATH.
std::wstring find_command_interpreter(const std::optional<std::filesystem::path>& executable) {
  std::vector<std::wstring> folders;
  if (executable && executable->has_parent_path()) folders.push_back(executable->parent_path().native());
  folders.push_back(system_folder(::GetSystemDirectoryW));
  folders.push_back(system_folder(::GetWindowsDirectoryW));
  for (auto& folder : path_folders()) folders.push_back(std::move(folder));
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    auto candidate = joined(folder, L"cmd.exe");
    if (is_file(candidate)) return candidate;
  }
  return {};
}

}  // namespace

void launch_in_browser(std::string_view target, const std::optional<std::filesystem::path>& executable) {
  const std::wstring program = find_command_interpreter(executable);
  if (program.empty()) return;
  const auto line =
      start_command_line(std::u16string_view(reinterpret_cast<const char16_t*>(program.data()), program.size()), target);
  if (!line) return;
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring command_line(reinterpret_cast<const wchar_t*>(line->data()), line->size());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &process)) {
    return;  // no browser this time; the bridge goes on without a word
  }
  // The interpreter hands the target on and ends by itself; nobody waits for it.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace ta
