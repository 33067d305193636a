#pragma once
// Helpers at the boundary to Windows: UTF-16 copies, optional procedures,
// message boxes, the shell, COM calls by slot, window classes, known folders.
#include <windows.h>

#include <optional>
#include <string>

namespace qm {

// UTF-16 copy of text; nullopt when the text holds a zero character (the
// callee then gets a missing text).
std::optional<std::wstring> u16(const std::string& text);
inline const wchar_t* u16p(const std::optional<std::wstring>& w) { return w ? w->c_str() : nullptr; }

// Restricts the DLL search of every later load to System32. Runs first.
void restrictDllSearch();
// A procedure of a system DLL (loaded from System32 only), or null when the
// DLL or the procedure is absent. Looked up once per name by the caller.
FARPROC systemProc(const wchar_t* dll, const char* name);
template <class F>
F probe(const wchar_t* dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(systemProc(dll, name)));
}

// MessageBoxW with no owner; returns when the user closes it.
void msgBox(const std::string& text, const std::string& caption, unsigned flags);
// ShellExecuteW "open" on target, SW_SHOWNORMAL; result ignored.
void shellOpen(const std::string& target);
// Calls slot `slot` of obj's function table with obj first; E_POINTER for a null obj.
template <class... A>
HRESULT comCall(void* obj, int slot, A... args) {
  if (!obj) return E_POINTER;
  using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, A...);
  Fn fn = (*reinterpret_cast<Fn**>(obj))[slot];
  return fn(obj, args...);
}

// A window class of this program.
struct wndClassRec {
  const wchar_t* name = nullptr;
  WNDPROC proc = nullptr;
  const wchar_t* cursor = IDC_ARROW;  // a system cursor
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
  HBRUSH background = nullptr;  // from then on the class's, for as long as it lives
};
// Registers it for this module; true when it is registered, now or by an
// earlier call.
bool registerWindowClass(const wndClassRec& c);

// The main window (app().mainWnd), null before it exists.
HWND mainHwnd();

// The rectangles of the monitor nearest to pt: the whole monitor and its work
// area; nullopt when Windows cannot tell.
struct monitorRects {
  RECT monitor;
  RECT work;
};
std::optional<monitorRects> monitorAt(POINT pt);

// A known folder's path (e.g. FOLDERID_LocalAppData), "" when unknown.
std::string knownFolder(const GUID& id);
// The running executable's full path.
std::string exePath();

}  // namespace qm
