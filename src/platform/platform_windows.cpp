#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/console_writer.h"
#include "platform/environment_windows.h"
#include "platform/file_information_windows.h"
#include "platform/launch.h"
#include "platform/log_lock.h"
#include "platform/platform.h"
#include "platform/support_windows.h"
#include "text/utf8.h"

namespace ta {

namespace {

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

  std::unique_ptr<LogLock> log_lock(const std::filesystem::path& path) override { return open_log_lock(path); }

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
