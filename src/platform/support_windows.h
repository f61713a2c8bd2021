// What the Windows units of the platform share: the last error as a status, an owner
// for kernel handles, the buffer that grows for a Windows call, and the path of the
// running executable.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/owned.h"
#include "platform/platform.h"

namespace ta {

struct KernelHandleTraits {
  using Value = HANDLE;
  static HANDLE none() { return nullptr; }
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { ::CloseHandle(handle); }
};

// The calling thread's last Windows error, as a status.
inline SystemError last_error() { return SystemError{static_cast<std::int64_t>(::GetLastError())}; }

// The one owner of a kernel handle: closed when the owner goes, whichever way out of a
// function that is. Null and INVALID_HANDLE_VALUE both mean none.
using OwnedHandle = Owned<KernelHandleTraits>;

// The most a grown buffer holds, in characters: the longest Windows path or
// environment value (32767) and its NUL.
inline constexpr std::size_t MAX_GROWN_BUFFER = 32768;

// What a Windows call writes into a buffer of wide characters that it is given.
// `query(buffer, size)` returns the length written without the NUL, or 0 on failure.
// When the buffer is too small it returns at least `size`: the size it needs, or just
// `size` for a text cut short. The buffer starts at MAX_PATH and at least doubles.
// Returns the text; nothing when the call fails or wants more than MAX_GROWN_BUFFER.
template <typename Query>
[[nodiscard]] std::optional<std::wstring> grown_buffer_text(Query query) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const std::size_t length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // Too small. The text may also have grown between two calls.
    if (buffer.size() >= MAX_GROWN_BUFFER) return std::nullopt;
    buffer.resize(std::min(MAX_GROWN_BUFFER, std::max(length, buffer.size() * 2)));
  }
}

// The full path of the running executable; nothing when Windows cannot tell it.
[[nodiscard]] inline std::optional<std::filesystem::path> running_executable_path() {
  auto path =
      grown_buffer_text([](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); });
  if (!path) return std::nullopt;
  return std::filesystem::path(std::move(*path));
}

}  // namespace ta
