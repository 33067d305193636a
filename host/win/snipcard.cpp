/*
 * Shows the print result in a floating popup with a web view, driven by the calls that
 * installSnipCard stores in the capture hooks. The first show creates the window unseen and asks
 * for a controller; the answer comes later to onSnipController, which sets up the view, places the
 * window and loads the page. Later shows place the window again and reload the page. cardWnd is
 * atomic because other threads read it, while the controller, the view and the pending flag are
 * plain variables for the main thread.
 */
#include "host/win/snipcard.h"

#include <dwmapi.h>

#include <atomic>

#include "capture/desk/clipboard.h"
#include "capture/print/win/grab.h"
#include "capture/snip/hooks.h"
#include "capture/snip/snipcard.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/utf.h"
#include "common/win/win32.h"
#include "host/webview2_core.h"
#include "host/win/comcallback.h"
#include "host/win/webview2host.h"
#include "server/server.h"

namespace qm {

using namespace wv2;

namespace {

constexpr wchar_t kClass[] = L"QuillmarkSnipCard";

std::atomic<HWND> cardWnd{nullptr};
// Both stay empty until onSnipController succeeds. A window without a view therefore means that
// the request is still open or has failed.
ComPtr<ICoreWebView2Controller> cardController;
ComPtr<ICoreWebView2> cardWebView;
bool controllerPending = false;  // a controller was asked for and has not answered

std::wstring cardURL() { return wide(snipURL(apiServer().port(), apiServer().token())); }

// Does nothing without a view, so snipCardHide may call it before the controller has answered.
void navigate(const std::wstring& url) {
  if (cardWebView) cardWebView->vtbl->Navigate(cardWebView.get(), url.c_str());
}

// WM_SIZE also arrives before there is a controller, hence the early return.
void fitView(HWND hwnd) {
  if (!cardController) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  cardController->vtbl->put_Bounds(cardController.get(), rc);
}

// If GetCursorPos fails, the point stays at 0,0. With no monitor found, the result is returned as
// constructed.
monInfo monitorUnderCursor() {
  POINT pt{};
  GetCursorPos(&pt);
  monInfo m;
  if (auto r = monitorAt(pt)) {
    m.Mon = {r->monitor.left, r->monitor.top, r->monitor.right, r->monitor.bottom};
    m.Work = {r->work.left, r->work.top, r->work.right, r->work.bottom};
  }
  return m;
}

// Sizes and places the card, topmost, and shows it without activating it.
void snipPlace(HWND hwnd) {
  auto [savedW, savedH] = snipLoadSize(app().dataDir);
  cardRect r = snipPlacement(monitorUnderCursor(), savedW, savedH);
  SetWindowPos(hwnd, HWND_TOPMOST, r.x, r.y, r.w, r.h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// The pending flag is cleared first, so that after a failure the next show can ask again.
HRESULT onSnipController(HRESULT hr, ICoreWebView2Controller* created) {
  controllerPending = false;
  HWND hwnd = cardWnd.load();
  if (FAILED(hr) || !created || !hwnd) {
    logln("cartão do print: controller falhou");
    return S_OK;
  }
  // By COM's rules created is only lent for this call, while get_CoreWebView2 hands back a pointer
  // already counted for the caller; the two are wrapped differently for that reason.
  cardController = ComPtr<ICoreWebView2Controller>::ref(created);
  ICoreWebView2* view = nullptr;
  if (FAILED(created->vtbl->get_CoreWebView2(created, &view)) || !view) {
    logln("cartão do print: controller falhou");
    created->vtbl->Close(created);
    cardController.reset();
    return S_OK;
  }
  cardWebView = ComPtr<ICoreWebView2>(view);
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->vtbl->get_Settings(view, settings.put())) && settings) {
    settings->vtbl->put_IsStatusBarEnabled(settings.get(), FALSE);
    settings->vtbl->put_AreDevToolsEnabled(settings.get(), FALSE);
    settings->vtbl->put_AreDefaultContextMenusEnabled(settings.get(), FALSE);
    secureSettings(settings.get());
  }
  // The card page follows the same navigation and new-window rules as every
  // other view of the program.
  hookWebView(view, false);
  fitView(hwnd);
  created->vtbl->put_IsVisible(created, TRUE);
  // Shown only now: a card without a view would be an empty frame.
  snipPlace(hwnd);
  // snipPlace may have changed the client size, so the view is fitted again before the page loads.
  fitView(hwnd);
  navigate(cardURL());
  return S_OK;
}

// A successful call only means that the request was accepted. The pending flag keeps a second show
// from asking for another controller for the same window.
void requestController(HWND hwnd) {
  ICoreWebView2Environment* env = webviewEnv();
  if (!env || controllerPending) return;
  auto handler = ComCallback<HRESULT, ICoreWebView2Controller*>::make(wv2::kControllerCompleted, onSnipController);
  if (!handler) return;
  // Set before the call, so that a handler invoked during it cannot have its reset overwritten.
  controllerPending = true;
  HRESULT hr = env->vtbl->CreateCoreWebView2Controller(env, hwnd, handler.get());
  if (FAILED(hr)) {
    controllerPending = false;
    logln("cartão do print: controller hr", hrText(static_cast<std::uint32_t>(hr)));
  }
}

// Rounded corners and a dark frame where the desktop compositor offers them.
void styleFrame(HWND hwnd) {
  using SetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  // Looked up once, at the first call. Without the library or the export the pointer is null and
  // the frame stays as it is.
  static SetAttr set = [] {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return dwm ? reinterpret_cast<SetAttr>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
               : nullptr;
  }();
  if (!set) return;
  DWORD round = 2, dark = 1;
  set(hwnd, 33, &round, sizeof round);
  set(hwnd, 20, &dark, sizeof dark);
}

}  // namespace

HWND snipCardWindow() { return cardWnd.load(); }

bool snipCardAvailable() { return app().engineMode.load() == Engine::webview2; }

void snipCardShow() {
  if (app().engineMode.load() != Engine::webview2 || !webviewEnv()) return;
  if (HWND hwnd = cardWnd.load()) {
    if (cardWebView) {
      snipPlace(hwnd);
      // Hiding left the view at about:blank, so the page has to be loaded again.
      navigate(cardURL());
    } else {
      requestController(hwnd);  // the last try failed: the card shows once its view is ready
    }
    return;
  }
  // Created without WS_VISIBLE: nothing appears until snipPlace, which also replaces the starting
  // size of 392 by 372. WS_EX_NOACTIVATE keeps a click from taking the focus from the window in
  // use.
  HWND hwnd = registerWindowClass({.name = kClass, .proc = snipCardProc})
                  ? CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClass, L"Quillmark Print",
                                    WS_POPUP | WS_CLIPCHILDREN | WS_THICKFRAME, 0, 0, 392, 372, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr)
                  : nullptr;
  if (!hwnd) {
    logln("cartão do print: não criou a janela");
    return;
  }
  // Stored before the request, because onSnipController takes a null cardWnd for a failure.
  cardWnd = hwnd;
  setFloatingWindow(floatingWnd::card, hwnd);
  styleFrame(hwnd);
  requestController(hwnd);
}

void snipCardHide() {
  if (HWND hwnd = cardWnd.load()) ShowWindow(hwnd, SW_HIDE);
  navigate(L"about:blank");
}

LRESULT CALLBACK snipCardProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_SIZE:
      fitView(hwnd);
      break;
    // Handled here because DefWindowProcW would destroy the window, and later shows reuse it.
    case WM_CLOSE:
      snipCardHide();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(l);
      mm->ptMinTrackSize = {340, 300};
      return 0;
    }
    case WM_NCCALCSIZE:
      // WS_THICKFRAME still allows resizing, but its border takes no room from the page.
      if (w == TRUE) return 0;  // the whole window is client area
      break;
    // Sent once when the user's move or resize ends, so the size is not saved at every step.
    case WM_EXITSIZEMOVE: {
      RECT r;
      if (GetWindowRect(hwnd, &r)) snipSaveSize(app().dataDir, r.right - r.left, r.bottom - r.top);
      break;
    }
    case msgCardGrab: {
      // Windows runs its own move or resize loop from the page's press.
      ReleaseCapture();
      POINT pt{};
      GetCursorPos(&pt);
      // w is the hit-test code given to ops.grab; HTCAPTION, for example, starts a move. The call
      // returns only when that loop is over.
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, w, MAKELPARAM(pt.x, pt.y));
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

void snipCardResetForTest() {
  if (cardController) cardController->vtbl->Close(cardController.get());
  cardWebView.reset();
  cardController.reset();
  controllerPending = false;
  // The handle is taken out first, so that other threads no longer get it while the window is
  // destroyed.
  if (HWND hwnd = cardWnd.exchange(nullptr)) {
    setFloatingWindow(floatingWnd::card, nullptr);
    DestroyWindow(hwnd);
  }
}

void installSnipCard() {
  snipCardOps ops;
  ops.exists = [] { return cardWnd.load() != nullptr; };
  ops.windowRect = []() -> std::optional<cardRect> {
    RECT r;
    HWND hwnd = cardWnd.load();
    if (!hwnd || !GetWindowRect(hwnd, &r)) return std::nullopt;
    return cardRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  ops.moveTo = [](int x, int y) {
    if (HWND hwnd = cardWnd.load())
      SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // Posted rather than sent, so the caller does not wait for the whole move or resize.
  ops.grab = [](int code) {
    if (HWND hwnd = cardWnd.load()) PostMessageW(hwnd, msgCardGrab, static_cast<WPARAM>(code), 0);
  };
  ops.copyPNG = [](const std::string& path) -> Status {
    auto png = fs::readFile(path);
    if (!png) return std::unexpected(png.error());
    return copyPNGToClipboard(*png);
  };
  ops.show = snipCardShow;
  ops.hide = snipCardHide;
  ops.available = snipCardAvailable;
  captureHooks().card = ops;
}

}  // namespace qm
