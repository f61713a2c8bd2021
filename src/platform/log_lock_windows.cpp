#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_information_windows.h"
#include "platform/lock_names_windows.h"
#include "platform/log_lock.h"
#include "platform/log_lock_pair.h"
#include "platform/path_hash.h"
#include "platform/support_windows.h"

namespace ta {

namespace {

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

// The final path of the folder `folder`, as Windows resolves it (links, junctions, 8.3
// short names, a drive letter made by subst), without the \\?\ prefix; none when no
// folder can be opened there.
std::optional<std::wstring> final_folder_path(const std::filesystem::path& folder) {
  const OwnedHandle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final.data(), static_cast<DWORD>(final.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.resize(length);  // too small: the length asked for counts the NUL
  }
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    final.replace(0, 8, L"\\\\");
  } else if (final.starts_with(L"\\\\?\\")) {
    final.erase(0, 4);
  }
  return final;
}

// What names the first lock of `path`: the final path of the deepest of its folders that
// exists, followed by the rest of the path as spelt, in the file system's case rule. The
// name is the same before and after a missing folder is made, so that a bridge started
// before the game made its folder meets one started after.
std::optional<std::wstring> final_path_key(const std::filesystem::path& path) {
  const auto full = full_path(path);
  if (!full) return std::nullopt;
  const std::filesystem::path as_path(*full);
  if (!as_path.has_filename()) return std::nullopt;
  // The names below the deepest folder that exists, the last one first.
  std::vector<std::wstring> rest{as_path.filename().native()};
  std::filesystem::path folder = as_path.parent_path();
  std::wstring key;
  for (;;) {
    if (auto final = final_folder_path(folder)) {
      key = std::move(*final);
      break;
    }
    const std::filesystem::path up = folder.parent_path();
    if (up == folder || !folder.has_filename()) {
      key = folder.native();
      if (key.starts_with(L"\\\\?\\")) key.erase(0, 4);
      break;
    }
    rest.push_back(folder.filename().native());
    folder = up;
  }
  for (auto name = rest.rbegin(); name != rest.rend(); ++name) {
    if (!key.ends_with(L'\\')) key += L'\\';
    key += *name;
  }
  return L"final:" + comparable(std::move(key));
}

// What names the lock of `path` through its folder's identity (volume serial and file
// index) and the long form of its name, so that every spelling of an existing folder
// names one lock. None while the folder does not exist.
std::optional<std::wstring> folder_lock_key(const std::filesystem::path& path) {
  const auto full = full_path(path);
  if (!full) return std::nullopt;
  const std::filesystem::path as_path(*full);
  if (!as_path.has_filename()) return std::nullopt;
  const auto folder = file_information(as_path.parent_path());
  if (!folder || (folder->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  const FileIdentity id = identity_of(*folder);
  return L"folder:" + std::to_wstring(id.volume) + L":" + std::to_wstring(id.file) + L"\\" +
         comparable(long_file_name(*full));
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

}  // namespace

std::optional<std::wstring> path_lock_name(const std::filesystem::path& log) {
  const auto key = final_path_key(log);
  if (!key) return std::nullopt;
  return mutex_name(*key);
}

std::optional<std::wstring> folder_lock_name(const std::filesystem::path& log) {
  const auto key = folder_lock_key(log);
  if (!key) return std::nullopt;
  return mutex_name(*key);
}

std::optional<std::wstring> file_lock_name(const std::filesystem::path& log) {
  const auto key = file_lock_key(log);
  if (!key) return std::nullopt;
  return mutex_name(*key);
}

std::unique_ptr<LogLock> open_log_lock(const std::filesystem::path& path) {
  const auto by_path = path_lock_name(path);
  if (!by_path) return std::make_unique<WindowsLogLock>(OwnedHandle(), LockState::unavailable);
  // The folder's and the file's locks exist only for what exists as the lock is made.
  const auto by_folder = folder_lock_name(path);
  const auto by_file = file_lock_name(path);
  auto file_lock = by_file ? mutex_lock(*by_file) : nullptr;
  if (!by_folder) return std::make_unique<LogLockPair>(mutex_lock(*by_path), std::move(file_lock));
  return std::make_unique<LogLockPair>(mutex_lock(*by_path),
                                       std::make_unique<LogLockPair>(mutex_lock(*by_folder), std::move(file_lock)));
}

}  // namespace ta
