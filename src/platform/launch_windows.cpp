#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment_windows.h"
#include "platform/launch.h"
#include "platform/path_list.h"
#include "platform/paths.h"
#include "platform/start_command_line.h"
#include "platform/support_windows.h"

namespace ta {

namespace {

// A folder that a Windows function writes into a buffer it is given; empty when it fails.
template <typename Query>
std::wstring system_folder(Query query) {
  return grown_buffer_text([query](wchar_t* buffer, DWORD size) { return query(buffer, size); })
      .value_or(std::wstring());
}

// The folders of PATH in order. Quotes around an entry are dropped; an empty or
// relative entry would mean the working directory, where anyone may have put a
// cmd.exe, and is skipped.
std::vector<std::wstring> path_folders() {
  std::vector<std::wstring> folders;
  const std::wstring path = environment_value(L"PATH");
  for (const std::wstring_view entry : split_list(std::wstring_view(path), L';')) {
    std::wstring folder(entry);
    std::erase(folder, L'"');
    if (is_absolute_path(folder)) folders.push_back(std::move(folder));
  }
  return folders;
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// cmd.exe in the bridge's own folder, the system folder, the Windows folder, then PATH.
std::wstring find_command_interpreter(const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> folders;
  if (executable && executable->has_parent_path()) folders.push_back(executable->parent_path());
  folders.emplace_back(system_folder(::GetSystemDirectoryW));
  folders.emplace_back(system_folder(::GetWindowsDirectoryW));
  for (auto& folder : path_folders()) folders.emplace_back(std::move(folder));
  const auto interpreter = find_program_in(folders, "cmd.exe", is_file);
  return interpreter ? interpreter->native() : std::wstring();
}

// A console handle of Windows before 8 is no kernel handle (its low two bits are set):
// it cannot be in a handle list, and the console hands it on by itself.
bool is_console_pseudo_handle(HANDLE handle) { return (reinterpret_cast<ULONG_PTR>(handle) & 3) == 3; }

// The bridge's standard handles that the handler is to inherit: valid, distinct, real
// kernel handles, each made inheritable (a handle list takes only inheritable ones).
std::vector<HANDLE> standard_handles_to_inherit(const STARTUPINFOW& startup) {
  std::vector<HANDLE> handles;
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || is_console_pseudo_handle(handle)) continue;
    if (std::find(handles.begin(), handles.end(), handle) != handles.end()) continue;
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
    handles.push_back(handle);
  }
  return handles;
}

// A PROC_THREAD_ATTRIBUTE_LIST that names exactly `handles` as the ones to inherit.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_ = std::make_unique<std::byte[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritedHandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;

  // Null when the list could not be made.
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the interpreter with `command_line`. It gets the bridge's standard input,
// output and error and no other handle of the bridge's, however many are inheritable.
// Returns its process handle, or none.
OwnedHandle start_interpreter(const std::wstring& program, std::wstring& command_line) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::vector<HANDLE> inherited = standard_handles_to_inherit(startup.StartupInfo);
  PROCESS_INFORMATION process{};
  BOOL started = FALSE;
  if (inherited.empty()) {
    // Nothing to hand on by inheritance (no standard handles, or only the console's own
    // of an old Windows): inheritance stays off, and a child that shares the bridge's
    // console is given that console's standard handles by Windows itself.
    started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup.StartupInfo, &process);
  } else {
    const InheritedHandleList list(inherited);
    if (list.get() == nullptr) return {};  // never inherit everything instead
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = list.get();
    started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                               &startup.StartupInfo, &process);
  }
  if (!started) return {};                    // no browser this time; the bridge goes on without a word
  const OwnedHandle thread(process.hThread);  // never used: closed on the way out
  return OwnedHandle(process.hProcess);
}

}  // namespace

void HandlerTraits::close(std::intptr_t handler) { ::CloseHandle(reinterpret_cast<HANDLE>(handler)); }

void HandlerLauncher::launch(std::string_view target, const std::optional<std::filesystem::path>& executable,
                             MonotonicClock::time_point now) {
  collect_finished();
  if (running_.size() >= MAX_RUNNING_HANDLERS) return;
  if (!can_be_quoted_for_start(target)) return;  // refused before it costs a start
  if (!budget_.try_start(now)) return;
  const std::wstring program = find_command_interpreter(executable);
  if (program.empty()) return;
  const auto line = start_command_line(
      std::u16string_view(reinterpret_cast<const char16_t*>(program.data()), program.size()), target);
  if (!line) return;
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring command_line(reinterpret_cast<const wchar_t*>(line->data()), line->size());
  // The interpreter hands the target on and ends by itself; its handle is kept only to
  // see, without waiting, whether it still runs.
  if (OwnedHandle handler = start_interpreter(program, command_line); handler.valid()) {
    running_.emplace_back(reinterpret_cast<std::intptr_t>(handler.release()));
  }
}

void HandlerLauncher::collect_finished() {
  // Ended, or no longer a handle that can be waited on: its owner closes it.
  std::erase_if(running_, [](const RunningHandler& handler) {
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(handler.get()), 0) != WAIT_TIMEOUT;
  });
}

}  // namespace ta
