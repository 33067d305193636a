/*
 * Keeps one notification icon for the main window and turns its clicks and menu choices into
 * actions. app().trayShown is the shared state: trayAdd and trayRemove use it to avoid repeating
 * themselves, and trayMessage uses it to decide whether the icon returns after an Explorer
 * restart. A right click goes from trayMessage through trayMenu to trayChoose, where the print
 * items only arm timers that the main window's procedure answers later.
 */
#include "capture/print/win/tray.h"

#include <atomic>
#include <cstring>

#include "capture/print/printconfig.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/links.h"
#include "common/appstate.h"
#include "common/messages.h"
#include "common/utf.h"
#include "common/win/foreground.h"
#include "common/win/handle.h"
#include "common/win/win32.h"

namespace qm {

namespace {

std::atomic<ShellNotifyFn> notifyFn{nullptr};

BOOL shellNotify(DWORD op, NOTIFYICONDATAW* d) {
  ShellNotifyFn fn = notifyFn.load();
  return fn ? fn(op, d) : Shell_NotifyIconW(op, d);
}


// A record for the main window's icon 1, filled anew for every call, sized as
// the full current form of the record.
NOTIFYICONDATAW record() {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = mainHwnd();
  d.uID = 1;
  return d;
}

void copyField(wchar_t* dst, std::string_view text, size_t field) {
  std::u16string u = fitField(text, field);
  // The extra unit copies the terminating zero. memcpy checks nothing, so fitField's result must
  // leave room for that zero within the field. A wchar_t is 16 bits on Windows, so the UTF-16
  // units fit as they are.
  std::memcpy(dst, u.c_str(), (u.size() + 1) * sizeof(wchar_t));
}

HICON smallIcon(HWND w) {
  // The window's own small icon wins over the one of its class; the result is null when neither is
  // set.
  auto icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_SMALL, 0));
  if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(w, GCLP_HICONSM));
  return icon;
}

bool addIcon() {
  NOTIFYICONDATAW d = record();
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = msgTrayCallback;
  d.hIcon = smallIcon(d.hWnd);
  copyField(d.szTip, kTrayTip, kTipField);
  return shellNotify(NIM_ADD, &d) != FALSE;
}

UINT taskbarCreated() {
  // Registering the same string gives the same id in every process of the session, which is how
  // Explorer's broadcast is recognised.
  static const UINT id = RegisterWindowMessageW(L"TaskbarCreated");
  return id;
}

void bringMainForward() {
  if (app().engineMode == Engine::edge) return;
  app().memotabMode = false;
  forceForeground(mainHwnd());
}

}  // namespace

void setShellNotify(ShellNotifyFn fn) { notifyFn = fn; }

void trayAdd() {
  taskbarCreated();  // registered before Explorer may announce a restart
  if (app().trayShown) return;
  if (addIcon()) app().trayShown = true;
}

void trayRemove() {
  if (!app().trayShown) return;
  NOTIFYICONDATAW d = record();
  shellNotify(NIM_DELETE, &d);
  app().trayShown = false;
}

void trayBalloon(const std::string& title, const std::string& text) {
  NOTIFYICONDATAW d = record();
  // Only the balloon fields are flagged, so the icon, tip and callback stay unchanged. If the
  // shell holds no icon the modify fails and no balloon appears.
  d.uFlags = NIF_INFO;
  copyField(d.szInfoTitle, title, kTitleField);
  copyField(d.szInfo, text, kInfoField);
  d.dwInfoFlags = NIIF_NOSOUND;
  shellNotify(NIM_MODIFY, &d);
}

HMENU buildTrayMenu(const std::string& hotRegion) {
  HMENU m = CreatePopupMenu();
  if (!m) return nullptr;
  for (const trayItem& it : trayMenuItems(hotRegion)) {
    if (it.id == 0)
      AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(m, MF_STRING, it.id, wide(it.text).c_str());
  }
  return m;
}

void trayChoose(unsigned id) {
  HWND w = mainHwnd();
  switch (id) {
    case trayOpen:
      bringMainForward();
      break;
    // A print asked for here is never labelled by a tag key pressed earlier.
    case traySnip:
      tagChoicePending().reset();
      SetTimer(w, timerSnip, 180, nullptr);
      break;
    case trayScreen:
      tagChoicePending().reset();
      SetTimer(w, timerScreenShot, 180, nullptr);
      break;
    case trayQuit:
      // Set before the close is posted, so the flag already stands when WM_CLOSE is handled.
      app().quitting = true;
      bringMainForward();
      PostMessageW(w, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void trayMenu() {
  HWND w = mainHwnd();
  AutoMenu m(buildTrayMenu(getPrintCfg().hotRegion));
  if (!m.get()) return;
  POINT pt{};
  GetCursorPos(&pt);
  // A popup menu owned by a window that is not in the foreground would stay open when the user
  // clicks elsewhere.
  SetForegroundWindow(w);
  // The bubble's 400 ms raise would otherwise cover the menu's items.
  popupMenuOpen() = true;
  // TPM_RETURNCMD makes the call return the chosen id instead of posting a command. A dismissed
  // menu returns 0, for which trayChoose does nothing.
  UINT id = static_cast<UINT>(
      TrackPopupMenu(m.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, w, nullptr));
  popupMenuOpen() = false;
  // The empty message completes the foreground workaround: it makes the window's queue turn over,
  // so that the next opening of the menu does not close at once.
  PostMessageW(w, WM_NULL, 0, 0);
  trayChoose(id);
}

bool trayMessage(HWND, UINT msg, WPARAM, LPARAM l) {
  if (msg == taskbarCreated()) {
    // Explorer restarted and forgot every icon: add ours again.
    if (app().trayShown && !addIcon()) app().trayShown = false;
    return true;
  }
  if (msg != msgTrayCallback) return false;
  switch (LOWORD(l)) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      bringMainForward();
      break;
    case WM_RBUTTONUP:
      trayMenu();
      break;
    default:
      break;
  }
  return true;
}

}  // namespace qm
