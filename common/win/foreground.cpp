#include "common/win/foreground.h"

#include "common/hooks.h"

namespace qm {

void forceForeground(HWND hwnd) {
  if (!hwnd) return;
  if (auto before = commonHooks().beforeForeground) before(reinterpret_cast<std::uintptr_t>(hwnd));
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
