/*
 * Carries out the print messages of the main window, returning {true, result} for what it consumes
 * and an empty Handled for the rest. The tray is asked first, because the Explorer restart message
 * has an id known only at run time and cannot be a case label. Snips and page-requested prints
 * pass through a timer: the message clears the pending tag choice and arms it, and onTimer later
 * starts the capture through links(), whose entries may still be empty.
 */
#include "capture/print/win/printwnd.h"

#include "capture/print/bindings.h"
#include "capture/print/keynames.h"
#include "capture/print/printconfig.h"
#include "capture/print/saveprint.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/hotkeys.h"
#include "capture/print/win/links.h"
#include "capture/print/win/tray.h"
#include "common/appstate.h"
#include "common/events.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/win/foreground.h"

namespace qm {

namespace {

// Carries the mode of msgNewPrint until timerNewPrint fires. A second message before then
// overwrites it and restarts the same timer, so one print results, in the later mode.
int newPrintMode = 1;

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

void snip() {
  if (links().startSnipMode)
    links().startSnipMode(false);
  else
    logln("print: recorte ainda não disponível");
}

void screenAtCursor() {
  POINT p = cursor();
  if (links().captureMonitorAt)
    links().captureMonitorAt(p.x, p.y);
  else
    logln("print: tela ainda não disponível");
}

void mainForward(HWND hwnd) {
  // In this mode nothing changes, memotabMode included.
  if (app().engineMode == Engine::edge) return;
  app().memotabMode = false;
  forceForeground(hwnd);
}

Handled onTimer(HWND hwnd, UINT_PTR id) {
  switch (id) {
    case timerSnip:
      // Windows timers repeat until killed, so each case kills its own before acting; otherwise
      // the capture would start again at every interval.
      KillTimer(hwnd, id);
      setCaptureTrigger(0);
      snip();
      return {true, 0};
    case timerScreenShot:
      KillTimer(hwnd, id);
      setCaptureTrigger(0);
      screenAtCursor();
      return {true, 0};
    case timerNewPrint:
      KillTimer(hwnd, id);
      setCaptureTrigger(0);
      armDraw();
      // Mode 3 prints the monitor under the cursor as it stands when the timer fires, not when the
      // message came.
      if (newPrintMode == 3)
        screenAtCursor();
      else
        snip();
      return {true, 0};
    default:
      return {};
  }
}

}  // namespace

Handled printWndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // The icon's callback (msgTrayCallback) and Explorer's restart.
  if (trayMessage(hwnd, msg, w, l)) return {true, 0};
  switch (msg) {
    case WM_TIMER:
      return onTimer(hwnd, w);
    case WM_HOTKEY:
      // Ids count up from kFirstHotkeyId, which maps to binding 0. A lower id is consumed without
      // running anything.
      if (static_cast<int>(w) >= kFirstHotkeyId) runBinding(static_cast<size_t>(static_cast<int>(w) - kFirstHotkeyId));
      return {true, 0};
    case msgClickPrint: {
      tagChoicePending().reset();
      setCaptureTrigger(clickModifiers(getPrintCfg()));
      // Coordinates are negative on a monitor left of or above the primary one. Keeping the low 32
      // bits and reading them as signed restores them: 0xFFFFFFF6 becomes -10.
      int x = static_cast<std::int32_t>(static_cast<std::uint32_t>(w));
      int y = static_cast<std::int32_t>(static_cast<std::uint32_t>(l));
      if (links().captureWindowAt)
        links().captureWindowAt(x, y);
      else
        logln("print: janela ainda não disponível", x, y);
      // The trigger stands only for the call above; it is cleared so that a later capture does not
      // inherit these modifiers.
      setCaptureTrigger(0);
      return {true, 0};
    }
    case msgPrintConfigChanged:
      applyPrintConfig();
      return {true, 0};
    case msgPrintSnip:
      tagChoicePending().reset();
      SetTimer(hwnd, timerSnip, kPrintSnipMs, nullptr);
      return {true, 0};
    case msgShowMain:
      // A second start or the page's request. In the browser fallback the
      // window stays hidden; the line tells the request did arrive.
      logln("janela: pedido para mostrar",
            app().engineMode == Engine::edge ? "(modo reserva: fica escondida)" : "(trazida para a frente)");
      mainForward(hwnd);
      return {true, 0};
    case msgRunBinding:
      runBinding(w);
      return {true, 0};
    case msgPrintPause:
      setPrintPaused(w == 1);
      return {true, 0};
    case msgSnipCardShow:
      if (links().snipCardShow) links().snipCardShow();
      return {true, 0};
    case msgSnipCardHide:
      if (links().snipCardHide) links().snipCardHide();
      return {true, 0};
    case msgNewPrint:
      tagChoicePending().reset();
      newPrintMode = static_cast<int>(w);
      // Mode 2 leaves directPrint and the window as they are, but still arms the timer below.
      if (w != 2) {
        directPrint() = 1;
        // A hidden notebook (in the tray, or the browser fallback's window)
        // stays hidden: minimising would put it on the taskbar.
        if (IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_MINIMIZE);
      }
      // A requested wait of 100 is raised to 350, while 800 is used as given.
      SetTimer(hwnd, timerNewPrint, l > kNewPrintMinMs ? static_cast<UINT>(l) : kNewPrintMinMs, nullptr);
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

}  // namespace qm
