/*
 * Reads a window's title, empty if there is none.
 */
#include "common/win/toplevel.h"

#include <vector>

#include "common/utf.h"

namespace qm {

std::mutex enumMu;

std::string windowTitle(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return "";
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
  int got = GetWindowTextW(hwnd, buf.data(), n + 1);
  // The length asked for earlier may be too large, so got decides.
  return got > 0 ? narrow(std::wstring_view(buf.data(), static_cast<size_t>(got))) : std::string();
}

}  // namespace qm
