// The bubble's input: hover and the fan's animation, press, drag and
// release, Ctrl+wheel, the right-button menu, the actions, staying on top,
// and showing it beside the notebook on request.
#include <windowsx.h>

#include <chrono>

#include "capture/bubble/win/bubble.h"
#include "capture/print/printconfig.h"
#include "capture/print/saveprint.h"
#include "capture/print/tray.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/links.h"
#include "capture/recorder/win/recoverlay.h"
#include "capture/snip/win/snipoverlay.h"
#include "common/appstate.h"
#include "common/events.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/monitors.h"
#include "common/utf.h"
#include "common/win/foreground.h"
#include "common/win/handle.h"
#include "common/win/win32.h"

namespace qm {

namespace {

constexpr UINT kRaiseFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;  // 0x213

// When the recorder last told us a recording began (for the menu's clock).
std::chrono::steady_clock::time_point recSince;
// The state at the last notice, so that a repeated notice does not restart the clock.
bool recWas = false;

// Meaningful only during a recording; before the first one it counts from the clock's epoch.
std::int64_t recSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - recSince).count();
}

void mainForward() {
  if (app().engineMode == Engine::edge) return;
  app().memotabMode = false;
  forceForeground(mainHwnd());
}

// The new size must be in place before the layout, and the layout before the paint. A delta of 0
// is used by the menu for these follow-up steps.
void bubWheel(int delta) {
  bubbleState& b = bubState();
  bubbleResized(bubWheelSize(b.S, delta, b.dpi));
  bubbleLayoutNow();
  bubblePaint();
  bubbleSavePos();
}

// Carries out what the press ended as. reopen is false when the capture was lost, so an
// interrupted drag keeps its place but does not open the fan.
void afterRelease(const bubRelease& r, bool reopen) {
  bubbleState& b = bubState();
  switch (r.kind) {
    case bubRelease::dragEnd:
      bubbleLayoutNow();
      bubbleSavePos();
      if (reopen) bubSetOpen(true);
      break;
    case bubRelease::button:
      // btn counts from 1, like hover: 1 is btns[0].
      bubAction(b.btns[static_cast<size_t>(r.btn - 1)].key);
      break;
    case bubRelease::centre: {
      std::string click = getPrintCfg().bubble.click;
      bubAction(click.empty() ? "draw" : click);
      break;
    }
    case bubRelease::none:
      break;
  }
}

void onTimer(HWND h, UINT_PTR id) {
  bubbleState& b = bubState();
  switch (id) {
    case timerBubClose:
      // Window timers repeat until killed, so the one-shot ones stop themselves first. The raise
      // timer is left running.
      KillTimer(h, id);
      b.hover = -1;
      bubSetOpen(false);
      break;
    case timerBubAnim:
      // Opening takes about five ticks of 15 ms, closing four. If open flips midway, the fan turns
      // back from where it is.
      b.anim += b.open ? 0.2f : -0.25f;
      if (b.anim >= 1 || b.anim <= 0) {
        // Clamped to exact ends so a finished fan rests at 0 or 1 and the timer can stop.
        b.anim = b.anim >= 1 ? 1.f : 0.f;
        KillTimer(h, id);
      }
      bubblePaint();
      break;
    case timerBubRaise:
      bubRaise();
      break;
    case timerBubRaiseSoon:
      KillTimer(h, id);
      bubRaise();
      break;
    case timerBubRecord:
      KillTimer(h, id);
      if (links().recHotkey)
        links().recHotkey();
      else
        logln("gravador: gravação ainda não disponível");
      break;
    default:
      break;
  }
}

void balloon(const char* title, const char* text) {
  if (app().trayShown) trayBalloon(title, text);
}

}  // namespace

// Sets only the direction; timerBubAnim moves anim. Places are laid out on opening alone, so a
// closing fan keeps them while it shrinks.
void bubSetOpen(bool open) {
  bubbleState& b = bubState();
  if (b.open == open) return;
  b.open = open;
  if (open) bubbleLayoutNow();
  if (HWND w = bubbleWindow()) SetTimer(w, timerBubAnim, 15, nullptr);
}

// Folds the fan at once, without animation, then starts the action. An animation timer still
// running ends at its next tick: 0 - 0.25 is clamped to 0. A key not listed here just closes the
// fan.
void bubAction(const std::string& key) {
  bubbleState& b = bubState();
  b.hover = -1;
  b.open = false;
  b.anim = 0;
  bubblePaint();
  HWND main = mainHwnd();
  if (key == "rec" || key == "stop") {
    if (HWND w = bubbleWindow()) SetTimer(w, timerBubRecord, 120, nullptr);
  } else if (key == "window" || key == "crop" || key == "draw") {
    tagChoicePending().reset();
    // The three keys share timerSnip; draw differs only by this call, which must come before the
    // timer fires.
    if (key == "draw") armDraw();
    if (main) SetTimer(main, timerSnip, 150, nullptr);
  } else if (key == "screen") {
    tagChoicePending().reset();
    if (main) SetTimer(main, timerScreenShot, 150, nullptr);
  } else if (key == "book") {
    mainForward();
  } else if (key == "video") {
    mainForward();
    notifyEvent("goto-videos");
  } else if (key == "images") {
    mainForward();
    notifyEvent("goto-prints");
  } else if (key == "equity") {
    notifyEvent("open-equity");
  }
}

void bubRaise() {
  HWND w = bubbleWindow();
  // Raising now would put the bubble over the snip overlay or an open menu, or disturb a press. A
  // skipped raise is made up by a later tick of the 400 ms timer.
  if (!w || snipActive() || popupMenuOpen() || bubState().pressed) return;
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, kRaiseFlags);
  // The REC label, then each frame bar that exists: the whole overlay stays
  // over whatever came to the top.
  const auto& rec = recOverlay();
  // Each call puts its window on top of the previous one, so the last slot ends highest and all of
  // them lie over the bubble.
  for (size_t slot : {size_t{4}, size_t{0}, size_t{1}, size_t{2}, size_t{3}})
    if (HWND o = rec[slot]) SetWindowPos(o, HWND_TOPMOST, 0, 0, 0, 0, kRaiseFlags);
}

void bubAttention() {
  HWND w = bubbleWindow();
  if (!w) return;
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  bubSetOpen(true);
  // Closes the fan after 3.5 s unless the mouse moves over the bubble, which kills this timer;
  // leaving then starts a shorter one.
  SetTimer(w, timerBubClose, 3500, nullptr);
}

void bubbleShowHere() {
  bubbleState& b = bubState();
  b.hidden = false;
  if (!bubbleWindow()) bubbleCreate();
  // Read again because bubbleCreate can fail. A bubble that already existed is moved beside the
  // main window as well.
  HWND w = bubbleWindow();
  if (!w) return;
  RECT r{};
  HWND m = mainHwnd();
  std::optional<bubMainRect> main;
  if (m && IsWindowVisible(m) && GetWindowRect(m, &r)) main = bubMainRect{r.left, r.top, r.right, r.bottom};
  bubPoint p = bubNearWindow(monitors(), main, b.S);
  b.CX = p.x;
  b.CY = p.y;
  bubbleLayoutNow();
  bubblePaint();
  bubbleSavePos();
  ShowWindow(w, SW_SHOWNOACTIVATE);
  bubAttention();
}

void bubbleRecChanged() {
  bool rec = bubRecording();
  if (rec && !recWas) recSince = std::chrono::steady_clock::now();
  // Updated before the window test, so the recording clock is right even when no bubble exists.
  recWas = rec;
  if (!bubbleWindow()) return;
  bubbleLayoutNow();
  bubblePaint();
}

bool bubbleUnder(int x, int y) {
  const bubbleState& b = bubState();
  // Turns screen into window coordinates around the centre: with W 200 and CX 500, x 530 becomes
  // 130. A negative hit means nothing is there.
  return bubbleWindow() && bubHit(b, b.W / 2 + x - b.CX, b.W / 2 + y - b.CY) >= 0;
}

HMENU buildBubbleMenu(const printConfig& cfg, bool recording, std::int64_t recSecs, bool showCap) {
  HMENU m = CreatePopupMenu();
  if (!m) return nullptr;
  for (const bubMenuItem& it : bubbleMenuItems(cfg, recording, recSecs, showCap)) {
    // Id 0 marks a separator, so a real entry needs another id; TrackPopupMenu also returns 0 when
    // the menu is dismissed.
    if (it.id == 0) {
      AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    auto text = u16(it.text);
    AppendMenuW(m, MF_STRING | (it.checked ? MF_CHECKED : 0), it.id, u16p(text));
  }
  return m;
}

void bubbleMenu() {
  HWND w = bubbleWindow();
  if (!w) return;
  bubbleState& b = bubState();
  const printConfig cfg = getPrintCfg();
  AutoMenu menu(buildBubbleMenu(cfg, bubRecording(), recSeconds(), b.showCap));
  if (!menu.get()) return;
  b.open = false;
  b.anim = 0;
  b.hover = -1;
  bubblePaint();
  POINT pt{};
  GetCursorPos(&pt);
  // A popup menu closes on a click elsewhere only if its owner is in the foreground; the WM_NULL
  // posted afterwards completes that known Win32 pattern.
  SetForegroundWindow(w);
  // Timers keep firing inside TrackPopupMenu's own message loop; this flag stops bubRaise from
  // covering the menu.
  popupMenuOpen() = true;
  UINT id = static_cast<UINT>(TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y,
                                             0, w, nullptr));
  popupMenuOpen() = false;
  PostMessageW(w, WM_NULL, 0, 0);
  if (std::string key = bubMenuAction(id); !key.empty()) return bubAction(key);
  switch (id) {
    case bubMenuHide:
      // Set before bubbleSync, which reads it and destroys the window; w is no longer valid after
      // that.
      b.hidden = true;
      bubbleSync();
      balloon("Ícone flutuante escondido", "Para mostrar sempre: menu Print do caderno › Ícone flutuante.");
      break;
    case bubMenuSizeReset:
      bubbleResized(bubDefaultS(b.dpi));
      bubWheel(0);
      break;
    case bubMenuCapture:
      bubSetShowCap(!b.showCap);
      // b refers to the live state, so this reads the value just set.
      if (b.showCap)
        balloon("Ícone visível nas gravações",
                "Agora o ícone aparece no OBS/Zoom. Os prints do Quillmark continuam sem ele.");
      else
        balloon("Ícone escondido das gravações", "O ícone não aparece mais em gravações nem prints.");
      break;
    case bubMenuAskTag: {
      const bool was = cfg.askTag;
      setAskTag(!was);
      notifyEvent(was ? "asktag-off" : "asktag-on");
      if (was)
        balloon("Salvar direto: ligado", "Os prints vão direto para a pasta padrão, sem perguntar.");
      else
        balloon("Perguntar a pasta: ligado", "Depois de cada print aparece o menu para escolher a pasta.");
      break;
    }
    case bubMenuSettings:
      mainForward();
      notifyEvent("open-print-cfg");
      break;
    default:
      break;
  }
}

LRESULT CALLBACK bubbleProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  bubbleState& b = bubState();
  const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
  switch (msg) {
    case WM_MOUSEACTIVATE:
      // Lets a click through without taking the focus from the program in use.
      return MA_NOACTIVATE;
    case WM_TIMER:
      onTimer(h, w);
      return 0;
    case WM_MOUSEMOVE: {
      if (!b.tracking) {
        // TME_LEAVE reports once, so it is requested again on the first move after each
        // WM_MOUSELEAVE.
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
        TrackMouseEvent(&t);
        b.tracking = true;
      }
      KillTimer(h, timerBubClose);
      if (b.pressed && b.pressHit == 0) {
        POINT c{};
        // The drag uses screen coordinates because the window moves under the cursor, which would
        // shift client coordinates.
        GetCursorPos(&c);
        if (bubPressMove(b, {c.x, c.y})) bubblePaint();
        return 0;
      }
      int hit = bubHit(b, x, y);
      if (!b.open && hit == 0) bubSetOpen(true);
      if (hit != b.hover) {
        b.hover = hit;
        bubblePaint();
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT c{};
      GetCursorPos(&c);
      bubPressDown(b, bubHit(b, x, y), {c.x, c.y});
      // Keeps moves and the release coming here when the cursor leaves the window.
      SetCapture(h);
      return 0;
    }
    case WM_LBUTTONUP: {
      // The press is taken and cleared before the capture goes, so the
      // WM_CAPTURECHANGED that ReleaseCapture sends finds nothing to end.
      const bool pressed = b.pressed;
      bubRelease r = bubPressUp(b, bubHit(b, x, y));
      if (pressed) ReleaseCapture();
      afterRelease(r, true);
      return 0;
    }
    case WM_CAPTURECHANGED:
      afterRelease(bubCaptureLost(b), false);
      return 0;
    case WM_RBUTTONUP:
      bubbleMenu();
      return 0;
    case WM_MOUSEWHEEL:
      if (GET_KEYSTATE_WPARAM(w) & MK_CONTROL) bubWheel(GET_WHEEL_DELTA_WPARAM(w));
      return 0;
    case WM_MOUSELEAVE:
      b.tracking = false;
      // Not during a press: the cursor may outrun the window in a drag, and the fan should not be
      // closed by that.
      if (!b.pressed) SetTimer(h, timerBubClose, 450, nullptr);
      return 0;
    case msgBubbleWheel:
      // Restores the sign from the low 32 bits: 0xFFFFFF88 becomes -120.
      bubWheel(static_cast<std::int32_t>(static_cast<std::uint32_t>(w)));
      return 0;
    default:
      return DefWindowProcW(h, msg, w, l);
  }
}

}  // namespace qm
