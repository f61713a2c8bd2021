// What the Windows units of the platform share: an owner for kernel handles and the
// path of the running executable.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/owned.h"

namespace ta {

struct KernelHandleTraits {
  using Value = HANDLE;
  static HANDLE none() { return nullptr; }
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { ::CloseHandle(handle); }
};

// The one owner of a kernel handle: closed when the owner goes, whichever way out of a
// function that is. Null and INVALID_HANDLE_VALUE both mean none.
using OwnedHandle = Owned<KernelHandleTraits>;

// The full path of the running executable; nothing when Windows cannot tell it, or
// when it is longer than the 32767 characters a Windows path can have.
[[nodiscard]] inline std::optional<std::filesystem::path> running_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    // Cut short: the buffer was too small.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace ta
