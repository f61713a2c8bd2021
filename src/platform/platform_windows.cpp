#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/console_writer.h"
#include "platform/environment_windows.h"
#include "platform/launch.h"
#include "platform/lock_names_windows.h"
#include "platform/log_lock_pair.h"
#include "platform/path_hash.h"
#include "platform/platform.h"
#include "platform/support_windows.h"
#include "text/utf8.h"

namespace ta {

namespace {

SystemError last_error() { return SystemError{static_cast<std::int64_t>(::GetLastError())}; }

std::u16string_view as_utf16(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// {FDD39AD0-238F-46AF-ADB4-6C85480369C7}
constexpr KNOWNFOLDERID DOCUMENTS_FOLDER = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};

// Older SDK headers lack it; the value is fixed by the Windows API.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Handles of files that the writer shares with us: never in the way of its appending,
// truncating, renaming or deleting.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

class WindowsFile final : public ReadableFile {
 public:
  explicit WindowsFile(OwnedHandle handle) : handle_(std::move(handle)) {}

  std::expected<std::uint64_t, SystemError> size() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_.get(), &info)) return std::unexpected(last_error());
    // Told by the same call, so a pass that reads learns which file it reads for free.
    identity_ = identity_of(info);
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }

  std::optional<FileIdentity> identity() override {
    if (!identity_) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(handle_.get(), &info)) identity_ = identity_of(info);
    }
    return identity_;
  }

  std::expected<void, SystemError> seek(std::uint64_t offset) override {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_.get(), distance, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
    return {};
  }

  std::expected<std::size_t, SystemError> read(std::span<char> buffer) override {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      return std::unexpected(last_error());
    }
    return static_cast<std::size_t>(got);
  }

 private:
  OwnedHandle handle_;
  std::optional<FileIdentity> identity_;
};

// Opened for reading only when it is a file on a disk; a pipe, console or other device
// (Wine shows a Unix FIFO as a pipe) is given back at once.
constexpr DWORD NOT_A_PLAIN_FILE = ERROR_BAD_FILE_TYPE;

// Neither a folder nor a device: what the attributes of a plain file look like.
bool plain_attributes(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// A name as the file system compares names: upper-cased without any language's rules.
std::wstring comparable(std::wstring text) {
  std::wstring upper(text.size(), L'\0');
  const int mapped = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                     upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (mapped != static_cast<int>(text.size())) return text;
  return upper;
}

// The full path of `path`, as GetFullPathNameW makes it.
std::optional<std::wstring> full_path(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// The long form of the last name of an existing `full` path (an 8.3 short name becomes
// the name it stands for), else that name as it is.
std::wstring long_file_name(const std::wstring& full) {
  const std::wstring name = std::filesystem::path(full).filename().native();
  const DWORD length = ::GetLongPathNameW(full.c_str(), nullptr, 0);
  if (length == 0) return name;
  std::wstring long_form(length, L'\0');
  const DWORD written = ::GetLongPathNameW(full.c_str(), long_form.data(), length);
  if (written == 0 || written >= length) return name;
  long_form.resize(written);
  return std::filesystem::path(long_form).filename().native();
}

// A named mutex in the user's session. Windows gives up the mutex of a bridge that
// ends without releasing it; the next one's wait then says so and takes it.
class WindowsLogLock final : public LogLock {
 public:
  WindowsLogLock(OwnedHandle mutex, LockState without) : mutex_(std::move(mutex)), without_(without) {}
  ~WindowsLogLock() override {
    if (held_) ::ReleaseMutex(mutex_.get());
  }

  LockState try_take() override {
    if (!mutex_.valid()) return without_;
    if (held_) return LockState::held;
    switch (::WaitForSingleObject(mutex_.get(), 0)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // the bridge that held it crashed or was ended: take over
        held_ = true;
        return LockState::held;
      case WAIT_TIMEOUT:
        return LockState::busy;
      default:
        return LockState::unavailable;
    }
  }

 private:
  OwnedHandle mutex_;
  LockState without_;
  bool held_ = false;
};

// Metadata of a path without reading it: links are followed, folders work too.
std::expected<BY_HANDLE_FILE_INFORMATION, SystemError> file_information(const std::filesystem::path& path) {
  const OwnedHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::unexpected(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(last_error());
  return info;
}

// What names the lock of `path`: the volume serial and file index of its folder with
// the long form of its name, so that every spelling of the folder (a link, an 8.3 short
// name, the \\?\ prefix) names one lock. While the folder does not exist yet, the
// full path as spelt, the prefix left out.
std::optional<std::wstring> lock_key(const std::filesystem::path& path) {
  auto full = full_path(path);
  if (!full) return std::nullopt;
  const std::filesystem::path as_path(*full);
  if (!as_path.has_filename()) return std::nullopt;
  if (const auto folder = file_information(as_path.parent_path());
      folder && (folder->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const FileIdentity id = identity_of(*folder);
    return L"folder:" + std::to_wstring(id.volume) + L":" + std::to_wstring(id.file) + L"\\" +
           comparable(long_file_name(*full));
  }
  if (full->starts_with(L"\\\\?\\")) full->erase(0, 4);
  return L"path:" + comparable(std::move(*full));
}

// What names the lock of the file the log is now, links followed: its volume serial and
// file index, which every hard link shares. None while no plain file is there.
std::optional<std::wstring> file_lock_key(const std::filesystem::path& path) {
  const auto info = file_information(path);
  if (!info || !plain_attributes(info->dwFileAttributes)) return std::nullopt;
  const FileIdentity id = identity_of(*info);
  return L"file:" + std::to_wstring(id.volume) + L":" + std::to_wstring(id.file);
}

// A name holds no backslash and is limited in length: the key's hash stands in.
std::wstring mutex_name(const std::wstring& key) {
  const std::string hash = path_hash_hex(std::wstring_view(key));
  return L"Local\\ta-bridge-" + std::wstring(hash.begin(), hash.end());
}

// The mutex named `name`, not yet taken.
std::unique_ptr<LogLock> mutex_lock(const std::wstring& name) {
  OwnedHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
  // An event, a semaphore or a section made first under this name: no lock can be had
  // by that name, and the bridge is told so rather than left to think it holds one.
  const bool taken = !mutex.valid() && ::GetLastError() == ERROR_INVALID_HANDLE;
  return std::make_unique<WindowsLogLock>(std::move(mutex), taken ? LockState::name_taken : LockState::unavailable);
}

// The console writer's blocking write of whole lines. A console shows Unicode
// whatever its code page when it is given UTF-16; anything else (a file, a pipe) gets
// the UTF-8 bytes.
void write_to_standard_output(std::string_view line) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    std::vector<char16_t> wide;
    append_utf16_lossy(line, wide);
    // Older consoles refuse a single write of more than about 64 KB: pieces of at
    // most 8192 units, never splitting a surrogate pair.
    constexpr std::size_t PIECE = 8192;
    std::size_t done = 0;
    const std::size_t total = wide.size();
    while (done < total) {
      std::size_t count = std::min(PIECE, total - done);
      if (done + count < total && count > 1 && wide[done + count - 1] >= 0xD800 && wide[done + count - 1] < 0xDC00) {
        --count;
      }
      DWORD written = 0;
      if (!::WriteConsoleW(out, wide.data() + done, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
        return;
      }
      done += written;
    }
    return;
  }
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!::WriteFile(out, p, wanted, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

class WindowsPlatform final : public Platform {
 public:
  WindowsPlatform()
      : timer_(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}

  std::expected<std::unique_ptr<ReadableFile>, SystemError> open_for_reading(
      const std::filesystem::path& path) override {
    // Asked first, so that what is no plain file is not even opened: opening a pipe
    // would let its writer go on, only to find nobody reading.
    auto status = file_status(path);
    if (!status) return std::unexpected(status.error());
    if (!status->regular) return std::unexpected(SystemError{NOT_A_PLAIN_FILE});
    OwnedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) return std::unexpected(last_error());
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return std::unexpected(SystemError{NOT_A_PLAIN_FILE});
    return std::make_unique<WindowsFile>(std::move(handle));
  }

  std::expected<FileStatus, SystemError> file_status(const std::filesystem::path& path) override {
    // From the folder's entry, without a handle that would stand in the writer's way.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error());
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return FileStatus{(std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                        plain_attributes(data.dwFileAttributes), std::nullopt};
    }
    // A link: the entry describes the link itself, so ask what it leads to.
    auto info = file_information(path);
    if (!info) return std::unexpected(info.error());
    return FileStatus{(std::uint64_t{info->nFileSizeHigh} << 32) | info->nFileSizeLow,
                      plain_attributes(info->dwFileAttributes), identity_of(*info)};
  }

  std::unique_ptr<LogLock> log_lock(const std::filesystem::path& path) override {
    const auto by_name = folder_lock_name(path);
    if (!by_name) return std::make_unique<WindowsLogLock>(OwnedHandle(), LockState::unavailable);
    const auto by_file = file_lock_name(path);
    return std::make_unique<LogLockPair>(mutex_lock(*by_name), by_file ? mutex_lock(*by_file) : nullptr);
  }

  bool path_exists(const std::filesystem::path& path) override {
    auto info = file_information(path);
    if (info) return true;
    if (info.error().code != ERROR_SHARING_VIOLATION && info.error().code != ERROR_ACCESS_DENIED) return false;
    // In use or locked: the folder listing still tells whether it is there.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return true;
  }

  std::optional<std::filesystem::path> documents_folder() override {
    PWSTR folder = nullptr;
    // Not verified: a Documents folder on a network share, OneDrive or a late USB drive
    // may not be there yet, and the log is looked for there as soon as it is.
    const HRESULT result = ::SHGetKnownFolderPath(DOCUMENTS_FOLDER, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    std::wstring path;
    if (result == S_OK && folder != nullptr) path.assign(folder, static_cast<std::size_t>(::lstrlenW(folder)));
    ::CoTaskMemFree(folder);
    if (result != S_OK) return std::nullopt;
    return std::filesystem::path(std::move(path));
  }

  std::optional<std::filesystem::path> executable_path() override { return running_executable_path(); }

  std::optional<std::filesystem::path> user_data_folder() override {
    const std::wstring value = environment_value(L"LOCALAPPDATA");
    if (value.empty()) return std::nullopt;
    // A relative one would be looked for in whatever the working folder is.
    if (!is_valid_utf16(as_utf16(value)) || !is_absolute_path(value)) return std::nullopt;
    return std::filesystem::path(value);
  }
  // Documents live beside the executable or under LOCALAPPDATA only.
  std::vector<std::filesystem::path> shared_data_folders() override { return {}; }

  MonotonicClock::time_point now() override { return MonotonicClock::now(); }

  void pause_and_reap() override {
    launcher_.collect_finished();  // the handle of a handler that has ended is closed
    if (timer_.valid()) {
      LARGE_INTEGER due{};
      due.QuadPart = -150000;  // 15 ms, relative, in units of 100 ns
      if (::SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE) &&
          ::WaitForSingleObject(timer_.get(), INFINITE) == WAIT_OBJECT_0) {
        return;
      }
    }
    ::Sleep(15);
  }

  void write_console_line(std::string_view text) override {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::string line(text);
    line.push_back('\n');
    console_.write_line(std::move(line));
  }

  void launch_in_browser(std::string_view target) override { launcher_.launch(target, executable_path(), now()); }

 private:
  OwnedHandle timer_;
  ConsoleWriter console_{write_to_standard_output};
  HandlerLauncher launcher_;
};

}  // namespace

std::optional<std::wstring> folder_lock_name(const std::filesystem::path& log) {
  const auto key = lock_key(log);
  if (!key) return std::nullopt;
  return mutex_name(*key);
}

std::optional<std::wstring> file_lock_name(const std::filesystem::path& log) {
  const auto key = file_lock_key(log);
  if (!key) return std::nullopt;
  return mutex_name(*key);
}

Platform& system_platform() {
  static WindowsPlatform platform;
  return platform;
}

void prepare_process() {
  // A bare library name must never be found in the working directory, where anyone
  // could have planted one; the executable's folder, the system folders and PATH remain.
  // The executable's own folder takes the working directory's place in the search: it
  // is searched first anyway, so this is the same as an empty setting, which Wine
  // ignores.
  const auto executable = system_platform().executable_path();
  if (!executable || !executable->has_parent_path() || !::SetDllDirectoryW(executable->parent_path().c_str())) {
    ::SetDllDirectoryW(L"");
  }
}

std::vector<std::filesystem::path> command_line_arguments(int, char**) {
  std::vector<std::filesystem::path> arguments;
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (split == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(std::wstring(split[i]));
  ::LocalFree(split);
  return arguments;
}

}  // namespace ta
