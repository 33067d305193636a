/*
 * Carries calls across the boundary to Windows, with text converted from UTF-8 on the way in and
 * back on the way out. Outgoing strings pass through u16 and u16p, so one with an embedded zero
 * arrives as a null pointer rather than cut short. Failed lookups come back as null, nullopt or an
 * empty string.
 */
#include "common/win/win32.h"

#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "common/appstate.h"
#include "common/utf.h"

namespace qm {

std::optional<std::wstring> u16(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return wide(text);
}

void restrictDllSearch() {
  // The program folder is the notebook folder, full of user content: nothing
  // may be loaded from it by name.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

FARPROC systemProc(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  // Loads the DLL only when the process does not have it yet. Nothing here frees the handle, so
  // the procedure pointer stays usable.
  if (!m) m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? GetProcAddress(m, name) : nullptr;
}

void msgBox(const std::string& text, const std::string& caption, unsigned flags) {
  auto t = u16(text);
  auto c = u16(caption);
  MessageBoxW(nullptr, u16p(t), u16p(c), flags);
}

void shellOpen(const std::string& target) {
  auto t = u16(target);
  ShellExecuteW(nullptr, L"open", u16p(t), nullptr, nullptr, SW_SHOWNORMAL);
}

bool registerWindowClass(const wndClassRec& c) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = c.proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = c.icon;
  wc.hIconSm = c.smallIcon;
  wc.hCursor = LoadCursorW(nullptr, c.cursor);
  wc.hbrBackground = c.background;
  wc.lpszClassName = c.name;
  // A name registered earlier counts as success, but the class then keeps the procedure, icons and
  // brush of that first call.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND mainHwnd() { return reinterpret_cast<HWND>(app().mainWnd.load()); }

std::optional<monitorRects> monitorAt(POINT pt) {
  MONITORINFO mi{};
  // GetMonitorInfoW fails unless cbSize is set first.
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi)) return std::nullopt;
  return monitorRects{mi.rcMonitor, mi.rcWork};
}

std::string knownFolder(const GUID& id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = narrow(path);
  // Needed after a failed call too; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return out;
}

std::string exePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result as long as the buffer means the path was cut, so the buffer doubles: 260, 520, 1040
    // characters. A failed call gives 0 and ends the loop with "".
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace qm
