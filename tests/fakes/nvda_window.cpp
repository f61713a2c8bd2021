// Shows what a screen reader shows of itself to other programs, its main window: by
// default NVDA's, a top-level window of class "wxWindowClassNR" titled "NVDA"; built
// with READER_WINDOW_CLASS and READER_WINDOW_TITLE, another reader's (JAWS's is of class
// "JFWUI2"). Prints "ready" once the window exists and keeps it until its standard
// input closes, or for at most two minutes, so that a test that dies leaves nothing
// behind for long.
#include <windows.h>

#include <cstdio>

#ifndef READER_WINDOW_CLASS
#define READER_WINDOW_CLASS L"wxWindowClassNR"
#define READER_WINDOW_TITLE L"NVDA"
#endif

namespace {

constexpr DWORD MOST_LIFETIME_MS = 120'000;

DWORD WINAPI wait_for_input_end(void*) {
  char buffer[64];
  DWORD read = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  return 0;
}

}  // namespace

int main() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = READER_WINDOW_CLASS;
  if (::RegisterClassW(&window_class) == 0) return 1;
  const HWND window = ::CreateWindowExW(0, READER_WINDOW_CLASS, READER_WINDOW_TITLE, WS_OVERLAPPED, 0, 0, 10, 10,
                                        nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 2;
  std::puts("ready");
  std::fflush(stdout);
  const HANDLE waiter = ::CreateThread(nullptr, 0, wait_for_input_end, nullptr, 0, nullptr);
  if (waiter == nullptr) return 3;
  const ULONGLONG end = ::GetTickCount64() + MOST_LIFETIME_MS;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) break;
    const DWORD result = ::MsgWaitForMultipleObjects(1, &waiter, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + 1) break;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  ::DestroyWindow(window);
  return 0;
}
