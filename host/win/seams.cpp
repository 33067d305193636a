#include "host/win/seams.h"

#include "capture/printconfig.h"
#include "capture/win/tray.h"
#include "common/appstate.h"
#include "common/log.h"
#include "common/messages.h"
#include "host/win/foreground.h"
#include "host/win/webview2host.h"
#include "server/eventstream.h"

namespace qm {

bool applyPendingExe(const std::string&) { return false; }

// The tray icon's part of applying the print configuration; hotkeys, the
// mouse hook and the bubble arrive with their features.
void applyPrintConfig() {
  printConfig cfg = getPrintCfg();
  if (cfg.enabled && cfg.tray)
    trayAdd();
  else
    trayRemove();
}

Handled recWndProc(UINT, WPARAM, LPARAM) { return {}; }

// The two messages a second start sends; the rest of the capture handler
// arrives with the hotkeys.
Handled printWndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (trayMessage(hwnd, msg, w, l)) return {true, 0};
  switch (msg) {
    case msgShowMain:
      if (app().engineMode != Engine::edge) {
        app().memotabMode = false;
        forceForeground(hwnd);
      }
      return {true, 0};
    case msgFrontWindow: {
      // The handle was found on a server task; the window may be gone by now.
      HWND target = reinterpret_cast<HWND>(w);
      if (IsWindow(target)) forceForeground(target);
      return {true, 0};
    }
    case msgOpenMemotab:
      notifyEvent("open-memotab");
      return {true, 0};
    default:
      return {};
  }
}

void printShutdown() { trayRemove(); }

// The navigation and new-window handling comes with the popup windows.
void hookWebView(wv2::ICoreWebView2*, bool) {}

void watchSatellites() {}
void ensureSaleShortcuts() {}
void recAutoPrepare() {}
void setMainIdentity(HWND) {}

}  // namespace qm
