/*
 * Runs the main window as a thin Win32 shell around MainWindowCore: wndProc turns window messages
 * into calls on core, and core acts back on the window through WinOps. createWindow resets core
 * and loads the saved placement before it creates the window, because messages arrive during
 * creation and already consult core. The web view is known here just as a pointer with three
 * callbacks, which setMainController fills and closeController empties. Other code reaches this
 * thread with messages posted through the postMain hook, and messageLoop delivers them until the
 * window's destruction posts the quit message.
 */
#include "host/win/mainwindow.h"

#include <dwmapi.h>

#include <algorithm>
#include <optional>

#include "capture/print/printconfig.h"
#include "capture/print/win/hotkeys.h"
#include "capture/print/win/printwnd.h"
#include "capture/print/win/tray.h"
#include "capture/recorder/recorder.h"
#include "capture/recorder/win/recwnd.h"
#include "common/appstate.h"
#include "common/events.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/win/win32.h"
#include "host/win/browserfallback.h"
#include "host/win/popups.h"
#include "host/win/taskbar.h"
#include "host/win/webview2host.h"

namespace qm {

namespace {

using DwmSetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using GetDpiSys = UINT(WINAPI*)();
using BlockReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);
using BlockReasonDestroy = BOOL(WINAPI*)(HWND);

constexpr LONG kStyleNormal = 0x02CF0000;       // overlapped window, clipped children
// SetWindowLongPtrW replaces the whole style, the visible bit 0x10000000 included, so each shape
// has a shown value and the caller must pick the one that matches the window's state.
constexpr LONG kStyleNormalShown = 0x12CF0000;  // the same, visible
constexpr LONG kStyleSplash = 0x82000000;       // pop-up, clipped children
constexpr LONG kStyleSplashShown = 0x92000000;  // the same, visible
// A COLORREF is 0x00BBGGRR, so this is red 0x0D, green 0x11, blue 0x10.
constexpr COLORREF kBackground = 0x10110D;

HWND mainWnd = nullptr;

// Empty until setMainController runs and again after closeController; users test both the pointer
// and the callback before a call.
struct Controller {
  void* ptr = nullptr;
  void (*close)(void*) = nullptr;
  void (*fit)(void*, const RECT&) = nullptr;
  void (*focus)(void*) = nullptr;
} controller;

// Looked up once, on first use; null where the function is missing, and then callers leave the
// window's look alone.
DwmSetAttr dwmSet() {
  static DwmSetAttr fn = probe<DwmSetAttr>(L"dwmapi.dll", "DwmSetWindowAttribute");
  return fn;
}

void noAnim(HWND hwnd, bool off) {
  if (auto set = dwmSet()) {
    BOOL v = off ? TRUE : FALSE;
    set(hwnd, 3 /* transitions force-disabled */, &v, sizeof v);
  }
}

int screenW() { return GetSystemMetrics(SM_CXSCREEN); }
int screenH() { return GetSystemMetrics(SM_CYSCREEN); }

class WinOps final : public MainWindowOps {
 public:
  void applySmall(bool visible) override {
    // Transitions go off first so that the change of shape is not animated; applyBig turns them on
    // again near its end.
    noAnim(mainWnd, true);
    // SW_RESTORE would show a hidden window (one in the tray still maximised,
    // closed for real): only a visible one is restored. The splash style set
    // next drops the maximised bit of a hidden one without showing it.
    if (IsZoomed(mainWnd) && IsWindowVisible(mainWnd)) ShowWindow(mainWnd, SW_RESTORE);
    SetWindowLongPtrW(mainWnd, GWL_STYLE, visible ? kStyleSplashShown : kStyleSplash);
    Rect r = splashRect(screenW(), screenH());
    // A changed style takes effect on the frame only with SWP_FRAMECHANGED, so this call follows
    // the style change.
    SetWindowPos(mainWnd, nullptr, r.x, r.y, r.w, r.h,
                 SWP_NOZORDER | SWP_FRAMECHANGED | (visible ? SWP_SHOWWINDOW : 0));
  }
  void applyBig(bool visible, const WinState& s) override {
    SetWindowLongPtrW(mainWnd, GWL_STYLE, visible ? kStyleNormalShown : kStyleNormal);
    Rect r = bigRect(s, screenW(), screenH());
    SetWindowPos(mainWnd, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    noAnim(mainWnd, false);
    resizeWebView();
  }
  void maximize() override { ShowWindow(mainWnd, SW_MAXIMIZE); }
  void hide() override { ShowWindow(mainWnd, SW_HIDE); }
  bool isMaximized() override { return IsZoomed(mainWnd); }
  bool isVisible() override { return IsWindowVisible(mainWnd); }
  bool windowRect(Rect& r) override {
    RECT wr;
    if (!GetWindowRect(mainWnd, &wr)) return false;
    // Right and bottom are exclusive edges, so the differences are the size: 100, 50, 1380, 850
    // gives a 1280 by 800 window at 100, 50.
    r = {wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top};
    return true;
  }
  // Without a callback the timer arrives as WM_TIMER, which wndProc offers to core.onTimer;
  // setting an id that is running restarts it.
  void setTimer(unsigned id, unsigned ms) override { SetTimer(mainWnd, id, ms, nullptr); }
  void killTimer(unsigned id) override { KillTimer(mainWnd, id); }
  void closeController() override {
    if (controller.ptr && controller.close) controller.close(controller.ptr);
    // Cleared after the close, so later WM_SIZE and WM_SETFOCUS messages no longer reach a closed
    // view.
    controller = {};
  }
  void destroyWindow() override { DestroyWindow(mainWnd); }
  void writeState(const std::string& json) override {
    (void)fs::writeFile(fs::join(app().dataDir, "janela.json"), json, 0644);
  }
  bool engineIsEdge() override { return app().engineMode == Engine::edge; }
  bool trayShown() override { return app().trayShown; }
  bool quitting() override { return app().quitting; }
  bool trayConfigured() override { return getPrintCfg().tray; }
  bool hasSubscribers() override { return qm::hasSubscribers(); }
  bool notifyClose() override { return qm::notifyClose(); }
  void notifyEvent(const std::string& name) override { qm::notifyEvent(name); }
  void trayBalloon(const std::string& title, const std::string& text) override { qm::trayBalloon(title, text); }
  bool flushPopups() override { return qm::flushPopups(); }

  bool savePopups() override { return qm::savePopups(); }
  bool stopRecording() override {
    // Kept for recordingFinished, which asks about this very end; with no value there is nothing
    // to wait for and it answers true at once.
    recEnd = recStopForEnd();
    return recEnd.has_value();
  }
  bool recordingFinished() override { return !recEnd || recEndHandled(*recEnd); }
  void shutdownReason(const std::string& text) override {
    static auto create = probe<BlockReasonCreate>(L"user32.dll", "ShutdownBlockReasonCreate");
    static auto destroy = probe<BlockReasonDestroy>(L"user32.dll", "ShutdownBlockReasonDestroy");
    if (text.empty()) {
      if (destroy) destroy(mainWnd);
    } else if (create) {
      create(mainWnd, u16p(u16(text)));
    }
  }
  // Milliseconds since Windows started, unaffected by clock changes; pumpUntil deadlines must come
  // from this same clock.
  std::int64_t nowMs() override { return static_cast<std::int64_t>(GetTickCount64()); }
  // Runs inside WM_ENDSESSION: the page's answer ("/api/closeok" posts from
  // a server thread), the popups' timers, the web view's callbacks, the
  // recorder's end and the low-level hooks all need this thread's messages.
  bool pumpUntil(std::int64_t deadline, const std::function<bool()>& done) override {
    MSG msg;
    for (;;) {
      // Asked before the time is checked, so a condition already met counts even when the deadline
      // has passed.
      if (done()) return true;
      std::int64_t left = deadline - nowMs();
      if (left <= 0) return false;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {  // the window went meanwhile: the outer loop ends the run
          // PeekMessageW took the quit message off the queue, so it is posted again with its code
          // for messageLoop to find.
          PostQuitMessage(static_cast<int>(msg.wParam));
          return done();
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        continue;
      }
      // Some conditions change without a message (the recorder's end is
      // marked after its post): look again at least every 20 ms.
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<std::int64_t>(left, 20)), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    }
  }
  // The page's own message: once the end has been handled, nothing of the
  // session is owed any more and it closes as the page's answer would.
  void postFinalClose() override { PostMessageW(mainWnd, msgCloseOk, 0, 0); }

 private:
  std::optional<std::uint64_t> recEnd;
};

WinOps ops;
MainWindowCore core(ops);

WinState loadWindowState() {
  auto text = fs::readFile(fs::join(app().dataDir, "janela.json"));
  // A file that cannot be read becomes an empty text, so decodeWinState alone settles the starting
  // placement.
  return decodeWinState(text ? *text : std::string(), screenW(), screenH());
}

HICON loadIcon(int size) {
  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
  return icon;
}

HICON loadIconFile(int size) {
  auto path = u16(fs::join(app().programDir, "app\\icon.ico"));
  return static_cast<HICON>(LoadImageW(nullptr, u16p(path), IMAGE_ICON, size, size, LR_LOADFROMFILE));
}

bool postToMain(unsigned msg, std::uintptr_t w, std::intptr_t l) {
  // Takes the handle from the shared state and queues the message without waiting; false means no
  // window yet or a failed post, and the message is lost.
  HWND h = reinterpret_cast<HWND>(app().mainWnd.load());
  return h && PostMessageW(h, msg, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
}

// Brought forward, the main window leaves its splash shape first (and a
// hidden window's stored maximised placement takes effect).
void beforeForeground(std::uintptr_t hwnd) {
  if (reinterpret_cast<HWND>(hwnd) != mainWnd) return;
  if (core.inSplash && !core.byeAnimating) core.goBig(false);
  if (core.maximizePending) {
    // Cleared before the call so that the pending maximise is used once.
    core.maximizePending = false;
    ShowWindow(mainWnd, SW_MAXIMIZE);
  }
}

}  // namespace

HWND mainWindow() { return mainWnd; }
MainWindowCore& mainCore() { return core; }

void setMainController(void* ptr, void (*close)(void*), void (*fit)(void*, const RECT&), void (*focus)(void*)) {
  // Nothing is fitted here: resizeWebView calls made before this had no controller and did
  // nothing, so the first fit has to come afterwards.
  controller = {ptr, close, fit, focus};
}

void resizeWebView() {
  if (!controller.ptr || !controller.fit) return;
  RECT r;
  GetClientRect(mainWnd, &r);
  controller.fit(controller.ptr, r);
}

HWND createWindow(bool startHidden) {
  UINT dpi = 96;
  if (auto get = probe<GetDpiSys>(L"user32.dll", "GetDpiForSystem"))
    if (UINT d = get()) dpi = d;
  // Multiplied before dividing to keep the fraction: at 144 DPI this gives 48 and 24, at 120 DPI
  // 40 and 20.
  int big = 32 * static_cast<int>(dpi) / 96, small = 16 * static_cast<int>(dpi) / 96;
  HICON bigIcon = loadIcon(big), smallIcon = nullptr;
  if (bigIcon) {
    smallIcon = loadIcon(small);
  } else {
    bigIcon = loadIconFile(big);
    smallIcon = loadIconFile(small);
  }

  registerWindowClass({.name = kMainClass,
                       .proc = wndProc,
                       .icon = bigIcon,
                       .smallIcon = smallIcon,
                       .background = CreateSolidBrush(kBackground)});

  core.reset();
  core.placement = loadWindowState();
  const WinState& p = core.placement;
  // One negative coordinate is enough to let Windows choose both: with X = -8 and Y = 40 the
  // system places the window.
  bool systemPos = p.X < 0 || p.Y < 0;
  mainWnd = CreateWindowExW(0, kMainClass, L"Quillmark", kStyleNormal, systemPos ? CW_USEDEFAULT : p.X,
                            systemPos ? CW_USEDEFAULT : p.Y, p.W, p.H, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  app().mainWnd = reinterpret_cast<std::uintptr_t>(mainWnd);
  commonHooks().postMain = postToMain;
  commonHooks().beforeForeground = beforeForeground;
  setMainIdentity(mainWnd);
  if (bigIcon) SendMessageW(mainWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  if (smallIcon) SendMessageW(mainWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  if (auto set = dwmSet()) {
    BOOL dark = TRUE;
    set(mainWnd, 20 /* immersive dark mode */, &dark, sizeof dark);
    COLORREF caption = kBackground;
    set(mainWnd, 35 /* caption colour */, &caption, sizeof caption);
  }

  if (startHidden) {
    ShowWindow(mainWnd, SW_HIDE);
  } else {
    // The window exists but is still hidden: it takes the splash shape first and is shown last, so
    // the normal frame is not seen.
    core.goSmall(false);
    SetTimer(mainWnd, timerSplash, kSplashMs, nullptr);
    ShowWindow(mainWnd, SW_SHOWNORMAL);
  }
  UpdateWindow(mainWnd);
  return mainWnd;
}

int messageLoop() {
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW gives 0 for the quit message and -1 for an error; a plain truth test would go on
    // after an error.
    if (r == 0 || r == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // The recorder's handler may wait here for a video to finish (up to a
  // minute): the mouse hook runs on this thread, so it goes first, or every
  // mouse event of the desktop would wait for this thread meanwhile.
  if (msg == WM_DESTROY) removeMouseHook();
  if (Handled h = recWndProc(msg, w, l); h.handled) return h.result;
  if (Handled h = printWndProc(hwnd, msg, w, l); h.handled) return h.result;
  switch (msg) {
    case WM_DESTROY:
      printShutdown();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      resizeWebView();
      return 0;
    case WM_SETFOCUS:
      if (controller.ptr && controller.focus) controller.focus(controller.ptr);
      break;
    case WM_CLOSE:
      core.onClose();
      // Returns without the default processing, which would destroy the window: core decides what
      // a close does.
      return 0;
    case WM_QUERYENDSESSION:
      // FALSE asks Windows to hold the end of the session; WM_ENDSESSION then tells in w whether
      // it really ends.
      return core.onQueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      core.onEndSession(w != FALSE);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(l);
      // Windows asks this inside CreateWindowExW too, before mainWnd is set, so the answer uses
      // core alone.
      mm->ptMinTrackSize = core.inSplash ? POINT{200, 150} : POINT{760, 520};
      return 0;
    }
    case WM_TIMER:
      core.onTimer(static_cast<unsigned>(w));
      return 0;
    case msgStartWebView:
      startWebView2();
      return 0;
    case msgCloseOk:
      core.onCloseOk();
      return 0;
    case msgQuit:
      DestroyWindow(mainWnd);
      return 0;
    case msgWebViewFailed:
      startEdgeFallback();
      return 0;
    case msgSplashDone:
      core.onSplashDone();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace qm
