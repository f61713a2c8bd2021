// Shows what a screen reader shows of itself to other programs, its main window: by
// default NVDA's, a top-level window of class "wxWindowClassNR" titled "NVDA"; built
// with READER_WINDOW_CLASS and READER_WINDOW_TITLE, another reader's (JAWS's is of class
// "JFWUI2"). Prints "ready" once the window exists and keeps it until its standard
// input closes, or for at most two minutes, so that a test that dies leaves nothing
// behind for long.
#include "reader_window_double.h"

#ifndef READER_WINDOW_CLASS
#define READER_WINDOW_CLASS L"wxWindowClassNR"
#define READER_WINDOW_TITLE L"NVDA"
#endif

int main() {
  const HWND window = ta::test_support::show_reader_window(READER_WINDOW_CLASS, READER_WINDOW_TITLE);
  if (window == nullptr) return 2;
  if (!ta::test_support::serve_until_input_ends()) return 3;
  ::DestroyWindow(window);
  return 0;
}
