#include "host/win/foreground.h"

#include "common/appstate.h"
#include "host/win/mainwindow.h"

namespace qm {

void forceForeground(HWND hwnd) {
  if (!hwnd) return;
  if (hwnd == mainWindow()) {
    MainWindowCore& core = mainCore();
    if (core.inSplash && !core.byeAnimating) core.goBig(false);
    if (core.maximizePending) {
      core.maximizePending = false;
      ShowWindow(hwnd, SW_MAXIMIZE);
    }
  }
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  HWND fg = GetForegroundWindow();
  DWORD self = GetCurrentThreadId();
  DWORD other = (fg && fg != hwnd) ? GetWindowThreadProcessId(fg, nullptr) : 0;
  bool attached = other && other != self && AttachThreadInput(self, other, TRUE);
  // Topmost and straight back: the window ends on top of the normal windows
  // and is not topmost afterwards, even if it was before.
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  if (attached) AttachThreadInput(self, other, FALSE);
}

}  // namespace qm
