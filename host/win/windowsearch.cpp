#include "host/win/windowsearch.h"

#include "common/win/toplevel.h"
#include "host/windowroutes.h"

namespace qm {

namespace {

// The search's state: EnumWindows reports through a callback. Touched only
// while enumMu is held.
std::string searchMark;
HWND searchFound = nullptr;

BOOL CALLBACK frontEnum(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd) && windowTitle(hwnd).find(searchMark) != std::string::npos) {
    searchFound = hwnd;
    return FALSE;  // z-order: the topmost match wins
  }
  return TRUE;
}

std::uintptr_t findOnce(const std::string& mark) { return reinterpret_cast<std::uintptr_t>(findMarkedWindow(mark)); }

void setTopmost(std::uintptr_t wnd, bool on) {
  SetWindowPos(reinterpret_cast<HWND>(wnd), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

}  // namespace

HWND findMarkedWindow(const std::string& mark) {
  std::lock_guard l(enumMu);
  searchMark = mark;
  searchFound = nullptr;
  EnumWindows(frontEnum, 0);
  return searchFound;
}

void installWindowOps() { setWindowOps(WindowOps{findOnce, setTopmost}); }

}  // namespace qm
