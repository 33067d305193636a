#include "host/win/windowsearch.h"

#include <vector>

#include "common/utf.h"
#include "server/windowroutes.h"

namespace qm {

std::mutex enumMu;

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

std::string windowTitle(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return "";
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
  int got = GetWindowTextW(hwnd, buf.data(), n + 1);
  return got > 0 ? narrow(std::wstring_view(buf.data(), static_cast<size_t>(got))) : std::string();
}

HWND findMarkedWindow(const std::string& mark) {
  std::lock_guard l(enumMu);
  searchMark = mark;
  searchFound = nullptr;
  EnumWindows(frontEnum, 0);
  return searchFound;
}

void installWindowOps() { setWindowOps(WindowOps{findOnce, setTopmost}); }

}  // namespace qm
