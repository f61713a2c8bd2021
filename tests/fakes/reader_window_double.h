// What the window doubles share: a reader's top-level window, shown until the test lets
// go of it. A double prints "ready" once its window exists and keeps it until its
// standard input closes, or for at most two minutes, so that a test that dies leaves
// nothing behind for long.
#pragma once

#include <windows.h>

#include <cstdio>

namespace ta::test_support {

inline constexpr DWORD MOST_WINDOW_LIFETIME_MS = 120'000;

// A window of `window_class` titled `title`; nullptr when Windows refuses it.
inline HWND show_reader_window(const wchar_t* window_class_name, const wchar_t* title) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = window_class_name;
  if (::RegisterClassW(&window_class) == 0) return nullptr;
  return ::CreateWindowExW(0, window_class_name, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           window_class.hInstance, nullptr);
}

// A thread's body: returns once standard input closes.
inline DWORD WINAPI wait_for_input_end(void*) {
  char buffer[64];
  DWORD read = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  return 0;
}

// Prints "ready", then serves the thread's messages until standard input closes or the
// lifetime ends. Returns false when no thread could be had to watch the input.
inline bool serve_until_input_ends() {
  std::puts("ready");
  std::fflush(stdout);
  const HANDLE waiter = ::CreateThread(nullptr, 0, wait_for_input_end, nullptr, 0, nullptr);
  if (waiter == nullptr) return false;
  const ULONGLONG end = ::GetTickCount64() + MOST_WINDOW_LIFETIME_MS;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) break;
    const DWORD result = ::MsgWaitForMultipleObjects(1, &waiter, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + 1) break;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  return true;
}

}  // namespace ta::test_support
