#pragma once
// The capture side of the main window procedure: hotkeys, capture timers and
// the print messages. The main window offers each message here after the
// recorder has declined it.
#include <windows.h>

namespace qm {

struct Handled {
  bool handled = false;
  LRESULT result = 0;
};

Handled printWndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

// The page-requested print waits at least this long after its message.
inline constexpr unsigned kNewPrintMinMs = 350;
inline constexpr unsigned kPrintSnipMs = 250;

}  // namespace qm
