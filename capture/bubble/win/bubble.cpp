// The bubble's window: creation and destruction, its place and size, the
// position file, painting through UpdateLayeredWindow, the capture exclusion
// and the status. Input, timers, menu and actions: bubbleinput.cpp.
#include "capture/bubble/win/bubble.h"

#include "capture/bubble/bubbleassets.h"
#include "capture/bubble/bubblepaint.h"
#include "capture/bubble/bubbleroutes.h"
#include "capture/print/printconfig.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/links.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/monitors.h"
#include "common/win/handle.h"
#include "common/win/win32.h"

namespace qm {

namespace {

constexpr DWORD kBubbleExStyle = 0x08080088;  // no-activate, layered, tool window, topmost
// The display affinity that leaves a window out of captures while it stays visible on screen; 0
// lifts it.
constexpr DWORD kExcludeFromCapture = 0x11;

// Null while there is no bubble; the code below tests it before touching the window.
HWND wnd = nullptr;
std::string lastErr;
// Copies taken by takeConfig, so layout and painting need not fetch the configuration for each
// frame.
int cfgIdle = 0;
std::vector<std::string> cfgItems;

bubImages& images() {
  static bubImages imgs(bubbleAssetBytes);
  return imgs;
}

using AffinityFn = BOOL(WINAPI*)(HWND, DWORD);
AffinityFn affinityFn() {
  // Looked up once. Where the function is absent this stays null and the exclusion is skipped.
  static AffinityFn fn = probe<AffinityFn>(L"user32.dll", "SetWindowDisplayAffinity");
  return fn;
}

int systemDpi() {
  using DpiFn = UINT(WINAPI*)();
  static DpiFn fn = probe<DpiFn>(L"user32.dll", "GetDpiForSystem");
  UINT dpi = fn ? fn() : 0;
  return dpi > 0 ? static_cast<int>(dpi) : 96;
}

std::string posPath() { return fs::join(app().dataDir, kBubblePosFile); }

std::optional<std::string> readPosFile() {
  auto text = fs::readFile(posPath());
  if (!text) return std::nullopt;
  return *text;
}

void takeConfig(const printConfig& cfg) {
  cfgIdle = cfg.bubble.idle;
  cfgItems = cfg.bubble.items ? *cfg.bubble.items : std::vector<std::string>{};
}

std::optional<bubMainRect> mainRect() {
  HWND m = mainHwnd();
  RECT r{};
  if (!m || !IsWindowVisible(m) || !GetWindowRect(m, &r)) return std::nullopt;
  return bubMainRect{r.left, r.top, r.right, r.bottom};
}

// Copies the main thread's state into a fresh record for other threads. It must run after each
// change they should see.
void publish() {
  bubStatusRec s;
  s.exists = wnd != nullptr;
  s.visible = wnd && IsWindowVisible(wnd);
  s.x = bubState().CX;
  s.y = bubState().CY;
  s.size = bubState().S;
  s.hidden = bubState().hidden;
  s.err = lastErr;
  s.showCap = bubState().showCap;
  publishBubbleStatus(s);
}

void applyAffinity() {
  if (wnd && affinityFn()) affinityFn()(wnd, bubState().showCap ? 0 : kExcludeFromCapture);
}

// Before one of the program's screen grabs: out of the picture even when
// other recorders may see it.
std::function<void()> hideForGrab() {
  // With showCap off the bubble is already excluded, so there is nothing to hide. The empty
  // function lets the caller run the result either way.
  if (!bubState().showCap || !wnd || !affinityFn()) return [] {};
  affinityFn()(wnd, kExcludeFromCapture);
  // Blocks for 70 ms so the screen can be composed without the bubble before the grab.
  Sleep(70);
  // Restores from showCap as it is at that moment, not from a saved value.
  return [] { applyAffinity(); };
}

void hookForeground();

}  // namespace

bubbleState& bubState() {
  static bubbleState s;
  return s;
}

HWND bubbleWindow() { return wnd; }

bool bubRecording() { return links().recRunning && links().recRunning(); }

// Button places depend on the size, the configured items and the recording state. After a change
// to one of these, run this before bubblePaint, which draws from the stored places.
void bubbleLayoutNow() {
  bubbleLayout(bubState(), monitors(), bubKeys(cfgItems, bubRecording()));
}

void bubblePaint() {
  if (!wnd) return;
  bubbleState& b = bubState();
  std::vector<std::uint8_t> buf = bubCompose(b, bubRecording(), cfgIdle, images());
  WindowDC screen(nullptr);
  MemoryDC mem(screen.get());
  dibSection dib = makeDIB(mem.get(), b.W, b.W, buf.data());
  ScopedGdiObj<HBITMAP> bmp(dib.bmp);
  if (!bmp.get()) return;
  {
    // The inner block puts the old bitmap back into the memory DC before bmp deletes its own; GDI
    // does not delete a bitmap that is still selected.
    SelectIn sel(mem.get(), bmp.get());
    // CX and CY are the bubble's centre: with W 200 and CX 500 the left edge is 400. Place, size
    // and picture go in one call, so a move never shows the old frame at the new place.
    POINT pos{b.CX - b.W / 2, b.CY - b.W / 2}, src{0, 0};
    SIZE size{b.W, b.W};
    // AC_SRC_ALPHA expects premultiplied colours, as bubCompose delivers; the constant 255 adds no
    // further fading.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(wnd, screen.get(), &pos, &size, mem.get(), &src, 0, &blend, ULW_ALPHA);
  }
  publish();
}

void bubbleSavePos() {
  (void)fs::makeDirs(app().dataDir);
  (void)fs::writeFile(posPath(), bubblePosText(bubState()), 0644);
}

void bubbleCreate() {
  bubbleState& b = bubState();
  b.dpi = systemDpi();
  bubLoadPos(b, readPosFile());
  const std::vector<monInfo> mons = monitors();
  // A negative CX counts as no stored place. That, or a place the present monitors do not accept,
  // puts the bubble near the main window and asks for attention once it is shown.
  if (b.CX < 0 || !bubPosOK(mons, b.CX, b.CY)) {
    bubPoint p = bubNearWindow(mons, mainRect(), b.S);
    b.CX = p.x;
    b.CY = p.y;
    b.attentionDue = true;
  }
  static bool classDone = false;
  if (!classDone) {
    wndClassRec c;
    c.name = L"QuillmarkBubble";
    c.proc = bubbleProc;
    c.cursor = IDC_HAND;
    // Stays false after a failure, so the next creation registers again.
    classDone = registerWindowClass(c);
  }
  takeConfig(getPrintCfg());
  // Created hidden and shown below, after its first frame. Messages sent during this call reach
  // bubbleProc while wnd is still null.
  wnd = CreateWindowExW(kBubbleExStyle, L"QuillmarkBubble", L"Quillmark", WS_POPUP, b.CX - b.W / 2, b.CY - b.W / 2,
                        b.W, b.W, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // wnd stays null on failure, so a later bubbleSync tries again.
  if (!wnd) {
    lastErr = "não consegui criar a janela do ícone: " + win32ErrorText(GetLastError());
    logln("ícone flutuante:", lastErr);
    publish();
    return;
  }
  setFloatingWindow(floatingWnd::bubble, wnd);
  setGrabHider(hideForGrab);
  applyAffinity();
  SetTimer(wnd, timerBubRaise, 400, nullptr);
  hookForeground();
  // The state outlives the window, so a new window starts with the fan closed and nothing hovered.
  b.open = false;
  b.anim = 0;
  b.hover = -1;
  // A window of an earlier life may have gone mid-press or mid-hover.
  b.tracking = b.pressed = b.dragging = false;
  bubbleLayoutNow();
  bubblePaint();
  ShowWindow(wnd, SW_SHOWNOACTIVATE);
  lastErr.clear();
  logln("ícone flutuante em", b.CX, b.CY, "tamanho", b.S);
  publish();
  if (b.attentionDue) {
    b.attentionDue = false;
    bubAttention();
  }
}

void bubbleDestroy() {
  if (!wnd) return;
  // wnd is cleared first because DestroyWindow sends messages to bubbleProc before it returns;
  // whatever they trigger finds no bubble to paint.
  HWND h = std::exchange(wnd, nullptr);
  setFloatingWindow(floatingWnd::bubble, nullptr);
  DestroyWindow(h);
  publish();
}

void bubbleSync() {
  printConfig cfg = getPrintCfg();
  bubbleState& b = bubState();
  // The page may ask for the capture flag before the bubble was ever shown:
  // what the file holds must be known before anything writes it.
  if (!b.posLoaded) {
    b.dpi = systemDpi();
    bubLoadPos(b, readPosFile());
  }
  const bool show = !cfg.noBubble && !b.hidden;
  // The tint comes before creating or painting, so the first frame already has the new colour.
  images().setTint(cfg.bubble.color);
  takeConfig(cfg);
  if (show && !wnd) {
    bubbleCreate();
  } else if (show) {
    bubbleLayoutNow();
    bubblePaint();
  } else {
    bubbleDestroy();
  }
  // bubbleDestroy returns early when there is no window, so this publishes the status in that case
  // too.
  publish();
}

void bubSetShowCap(bool on) {
  // Set first, since applyAffinity and bubbleSavePos both read it. It is stored even when no
  // window exists.
  bubState().showCap = on;
  applyAffinity();
  bubbleSavePos();
  logln("ícone flutuante aparece nas gravações:", on);
  publish();
}

bubStatusRec bubbleStatus() {
  publish();
  bubStatusRec s = publishedBubbleStatus();
  s.off = getPrintCfg().noBubble;
  return s;
}

// Only the scaled images go; the decoded ones serve the new size. The caller still has to lay out
// and paint.
void bubbleResized(int S) {
  bubSetSize(bubState(), S);
  images().clearScaled();
}

namespace {

void CALLBACK foregroundEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  // Setting the same timer again restarts it, so a burst of events ends in one raise, 80 ms after
  // the last.
  if (wnd) SetTimer(wnd, timerBubRaiseSoon, 80, nullptr);
}

void hookForeground() {
  static HWINEVENTHOOK first = nullptr;
  using HookFn = HWINEVENTHOOK(WINAPI*)(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD);
  static HookFn fn = probe<HookFn>(L"user32.dll", "SetWinEventHook");
  // bubbleCreate can run many times in one run; the kept handle prevents a second pair of hooks.
  if (first || !fn) return;
  // Both stay for the run: the bubble comes back after a foreground change
  // or a restore a little sooner than its 400 ms timer would bring it.
  first = fn(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, foregroundEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
  fn(EVENT_SYSTEM_MINIMIZEEND, EVENT_SYSTEM_MINIMIZEEND, nullptr, foregroundEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
}

}  // namespace

}  // namespace qm
