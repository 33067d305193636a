/*
 * Turns popup requests of a page into native windows with web views of their own, and sends
 * addresses that do not belong in the program to the outside opener. hookWebView attaches the
 * handlers to a view; onNewWindowRequested then creates the window, adds a record to PopupsCore
 * and asks for a controller, which arrives later in onPopController. The core keeps the records
 * and decides, WinPopupOps carries out its decisions, and popProc reports window messages back by
 * handle. Meanwhile the request stays open through its deferral, so args and deferral are handed
 * to the record until the core gives them up.
 */
#include "host/win/popups.h"

#include <string>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/utf.h"
#include "host/navpolicy.h"
#include "host/win/comcallback.h"
#include "host/win/monitors.h"
#include "host/win/taskbar.h"
#include "host/win/webview2host.h"
#include "common/win/win32.h"

namespace qm {

namespace {

using wv2::ICoreWebView2;
using wv2::ICoreWebView2Controller;
using wv2::ICoreWebView2Deferral;
using wv2::ICoreWebView2NavigationStartingEventArgs;
using wv2::ICoreWebView2NewWindowRequestedEventArgs;
using wv2::ICoreWebView2WindowFeatures;

using DwmSetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using GetDpiWnd = UINT(WINAPI*)(HWND);

constexpr DWORD kPopStyle = 0x02CF0000;  // overlapped window, clipped children
constexpr COLORREF kPopBackground = 0x0D0C0B;

// The core's records hold WebView2 objects as void pointers. These casts check nothing and take no
// reference, so the caller must pass the kind of object that each expects.
auto* asCtrl(void* p) { return static_cast<ICoreWebView2Controller*>(p); }
auto* asView(void* p) { return static_cast<ICoreWebView2*>(p); }
auto* asArgs(void* p) { return static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(p); }
HWND asHwnd(std::uintptr_t h) { return reinterpret_cast<HWND>(h); }
std::uintptr_t key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

HWND mainHwnd() { return reinterpret_cast<HWND>(app().mainWnd.load()); }

// A text that WebView2 allocated: the units before the first zero (at most
// 65,537), freed here.
std::u16string readCoStr16(LPWSTR p) {
  if (!p) return {};
  size_t n = 0;
  while (n < 65537 && p[n]) ++n;
  // wchar_t is 16 bits wide on Windows, so the units can be copied as they are; the copy must come
  // before the free.
  std::u16string out(reinterpret_cast<const char16_t*>(p), n);
  CoTaskMemFree(p);
  return out;
}
std::string readCoStr(LPWSTR p) { return fromU16(readCoStr16(p)); }

void (*outsideOpener)(const std::string&) = shellOpen;

void openOutside(const std::string& address) {
  // The filter sits here, so callers may hand over a blocked address: one that outsideURL refuses
  // is dropped without a word.
  if (outsideURL(address)) outsideOpener(address);
}

// Icons and the class, made on the first popup.
struct Icons {
  HICON big = nullptr, small = nullptr;          // the program's
  HICON memoBig = nullptr, memoSmall = nullptr;  // Memotab's, for notepads
};
Icons icons;
bool iconsDone = false;
bool classDone = false;  // set only once the class is registered
bool (*classRegistrar)(const wndClassRec&) = registerWindowClass;

HICON iconFile(const char* rel, int size) {
  auto path = u16(fs::join(app().programDir, rel));
  return static_cast<HICON>(LoadImageW(nullptr, u16p(path), IMAGE_ICON, size, size, LR_LOADFROMFILE));
}

// A registration that failed is tried again on the next popup; the icons
// and the brush are made once.
void popRegisterClass() {
  if (classDone) return;
  if (!iconsDone) {
    // Set before the loading, so an icon that cannot be loaded stays null and is not looked for
    // again on each popup.
    iconsDone = true;
    icons.big = iconFile("app\\icon.ico", 256);
    icons.small = iconFile("app\\icon.ico", 32);
    icons.memoBig = iconFile("app\\memotab.ico", 256);
    // The big icon decides the source of both, so the pair does not mix the file with the
    // program's resource.
    if (icons.memoBig) {
      icons.memoSmall = iconFile("app\\memotab.ico", 32);
    } else {
      HINSTANCE self = GetModuleHandleW(nullptr);
      icons.memoBig = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(2), IMAGE_ICON, 256, 256, 0));
      icons.memoSmall = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(2), IMAGE_ICON, 32, 32, 0));
    }
  }
  static const HBRUSH background = CreateSolidBrush(kPopBackground);
  classDone = classRegistrar({.name = kPopClass,
                              .proc = popProc,
                              .icon = icons.big,
                              .smallIcon = icons.small,
                              .background = background});
}

double mainScale() {
  static const auto get = probe<GetDpiWnd>(L"user32.dll", "GetDpiForWindow");
  // With 144 DPI the result is 1.5; without the function or a main window dpi is 0 and the scale
  // falls back to 1.0.
  UINT dpi = get && mainHwnd() ? get(mainHwnd()) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

VirtualScreen virtualScreen() {
  // The origin can be negative: a 1920 wide monitor to the left of an equal primary one gives l =
  // -1920, width 3840 and so a right edge of 1920.
  int l = GetSystemMetrics(SM_XVIRTUALSCREEN), t = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {l, t, l + GetSystemMetrics(SM_CXVIRTUALSCREEN), t + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Each value is taken only when its getter succeeds, so a failure leaves the default of
// WindowFeatures; without a features object the whole default is returned.
WindowFeatures readFeatures(ICoreWebView2NewWindowRequestedEventArgs* args) {
  WindowFeatures f;
  ComPtr<ICoreWebView2WindowFeatures> wf;
  if (FAILED(args->vtbl->get_WindowFeatures(args, wf.put())) || !wf) return f;
  BOOL pos = FALSE, size = FALSE;
  UINT32 v = 0;
  if (SUCCEEDED(wf->vtbl->get_HasPosition(wf.get(), &pos)) && pos) {
    f.hasPosition = true;
    if (SUCCEEDED(wf->vtbl->get_Left(wf.get(), &v))) f.left = v;
    if (SUCCEEDED(wf->vtbl->get_Top(wf.get(), &v))) f.top = v;
  }
  if (SUCCEEDED(wf->vtbl->get_HasSize(wf.get(), &size)) && size) {
    f.hasSize = true;
    if (SUCCEEDED(wf->vtbl->get_Width(wf.get(), &v))) f.width = v;
    if (SUCCEEDED(wf->vtbl->get_Height(wf.get(), &v))) f.height = v;
  }
  return f;
}

void darkCaption(HWND h) {
  static const auto set = probe<DwmSetAttr>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (!set) return;
  BOOL dark = TRUE;
  set(h, 20 /* immersive dark mode */, &dark, sizeof dark);
  COLORREF caption = kPopBackground;
  set(h, 35 /* caption colour */, &caption, sizeof caption);
}

void popResize(PopWin& p) {
  // Until the controller arrives there is nothing to fit, so early WM_SIZE messages have no effect
  // and showView makes up for them.
  if (!p.ctrl || !p.hwnd) return;
  RECT r;
  GetClientRect(asHwnd(p.hwnd), &r);
  asCtrl(p.ctrl)->vtbl->put_Bounds(asCtrl(p.ctrl), r);
}

void focusView(PopWin& p) {
  if (p.ctrl) asCtrl(p.ctrl)->vtbl->MoveFocus(asCtrl(p.ctrl), wv2::kFocusProgrammatic);
}

ComPtr<wv2::ExecuteScriptCompletedHandler> scriptDoneHandler;

class WinPopupOps final : public PopupOps {
 public:
  void setHandled(void* a) override { asArgs(a)->vtbl->put_Handled(asArgs(a), TRUE); }
  // The view becomes the result of the page's window.open; it must be set before completeDeferral,
  // after which WebView2 acts on the answer.
  void putNewWindow(void* a, void* wv) override { asArgs(a)->vtbl->put_NewWindow(asArgs(a), asView(wv)); }
  // Uses up the reference that GetDeferral returned, so the pointer must not be used afterwards
  // and must be passed here just once.
  void completeDeferral(void* d) override {
    auto* def = static_cast<ICoreWebView2Deferral*>(d);
    def->vtbl->Complete(def);
    def->vtbl->Release(def);
  }
  // Balances the AddRef in onNewWindowRequested.
  void releaseArgs(void* a) override { asArgs(a)->vtbl->Release(asArgs(a)); }
  void prepareView(PopWin& p) override {
    applyViewSettings(asView(p.wv));
    // Hooked as a popup, so that windows this page opens and its window.close come back to the
    // same handlers.
    hookWebView(asView(p.wv), true);
  }
  void showView(PopWin& p) override {
    // Bounds come first so the view does not appear at a wrong size; focus comes last because a
    // hidden view cannot take it.
    popResize(p);
    asCtrl(p.ctrl)->vtbl->put_IsVisible(asCtrl(p.ctrl), TRUE);
    focusView(p);
  }
  void closeController(void* c, void* wv) override {
    // Close ends the view while both objects are still held; the releases then give up the
    // references that onPopController handed to the core.
    if (c) asCtrl(c)->vtbl->Close(asCtrl(c));
    if (wv) asView(wv)->vtbl->Release(asView(wv));
    if (c) asCtrl(c)->vtbl->Release(asCtrl(c));
  }
  void runFlush(void* wv) override {
    std::wstring script = wide(kFlushScript);
    // Returns before the script has finished, so the view must stay open a while for the page's
    // save to happen.
    asView(wv)->vtbl->ExecuteScript(asView(wv), script.c_str(), scriptDoneHandler.get());
  }
  // Sends WM_DESTROY before returning, so popProc calls core.onDestroy while the core is still
  // inside this call; postClose merely queues its message.
  void destroyWindow(std::uintptr_t h) override { DestroyWindow(asHwnd(h)); }
  void postClose(std::uintptr_t h) override { PostMessageW(asHwnd(h), WM_CLOSE, 0, 0); }
  void setTimer(std::uintptr_t h, unsigned id, unsigned ms) override { SetTimer(asHwnd(h), id, ms, nullptr); }
  void killTimer(std::uintptr_t h, unsigned id) override { KillTimer(asHwnd(h), id); }
  void ensureTaskbarButton(std::uintptr_t h) override { qm::ensureTaskbarButton(asHwnd(h)); }
  bool memotabMode() override { return app().memotabMode; }
  bool mainVisible() override { return mainHwnd() && IsWindowVisible(mainHwnd()); }
  void closeMain() override {
    if (HWND m = mainHwnd()) PostMessageW(m, WM_CLOSE, 0, 0);
  }
};

WinPopupOps ops;
PopupsCore core(ops);

HRESULT onPopController(std::uint64_t id, HRESULT result, ICoreWebView2Controller* created) {
  ComPtr<ICoreWebView2Controller> ctrl;
  ComPtr<ICoreWebView2> view;
  bool ok = SUCCEEDED(result) && created;
  if (!ok) {
    logln("janela extra: controller falhou", std::to_string(static_cast<long>(result)));
  } else {
    ctrl = ComPtr<ICoreWebView2Controller>::ref(created);
    if (FAILED(ctrl->vtbl->get_CoreWebView2(ctrl.get(), view.put())) || !view) {
      logln("janela extra: controller falhou", "sem a vista");
      ok = false;
    }
  }
  // release passes ownership of both references to the core. With ok false the controller can
  // still be non-null, when it came without a view.
  core.onController(id, ok, ctrl.release(), view.release());
  return S_OK;
}

HRESULT onNewWindowRequested(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!args) return S_OK;
  LPWSTR raw = nullptr;
  args->vtbl->get_Uri(args, &raw);
  const std::string address = readCoStr(raw);
  switch (newWindowRoute(address)) {
    case NewWindowRoute::outside:
    case NewWindowRoute::blocked:
      args->vtbl->put_Handled(args, TRUE);
      openOutside(address);
      return S_OK;
    case NewWindowRoute::popup:
      break;
  }
  wv2::ICoreWebView2Environment* env = webviewEnv();
  if (!env) return S_OK;
  popRegisterClass();

  PopGeometry g = popGeometry(readFeatures(args), mainScale(), virtualScreen());
  const bool reminder = isReminderURL(address);
  DWORD exStyle = WS_EX_APPWINDOW;
  if (reminder) {
    exStyle |= WS_EX_TOPMOST;
    // A placement from reminderRect replaces the place and size that the page asked for; without
    // one those stay.
    if (auto r = reminderRect(address, g.dipWidth, g.dipHeight)) {
      g.hasPosition = true;
      g.left = r->left;
      g.top = r->top;
      g.width = r->width;
      g.height = r->height;
    }
  }
  HWND hwnd = CreateWindowExW(exStyle, kPopClass, L"Quillmark", kPopStyle, g.hasPosition ? g.left : CW_USEDEFAULT,
                              g.hasPosition ? g.top : CW_USEDEFAULT, g.width, g.height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    // Handled, so that the view does not open an unhooked window of its own.
    args->vtbl->put_Handled(args, TRUE);
    return S_OK;
  }

  const bool notepad = isNotepadURL(address);
  HICON big = notepad && icons.memoBig ? icons.memoBig : icons.big;
  HICON small = notepad && icons.memoBig ? icons.memoSmall : icons.small;
  if (big) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  darkCaption(hwnd);
  if (notepad) setMemotabIdentity(hwnd);
  else setWindowAppID(hwnd, "Larkspire.Quillmark");

  // The handler returns before the controller exists. The deferral keeps the request pending and
  // the extra reference keeps args alive until then.
  args->vtbl->AddRef(args);
  ICoreWebView2Deferral* deferral = nullptr;
  if (FAILED(args->vtbl->GetDeferral(args, &deferral))) deferral = nullptr;
  // Added before ShowWindow, whose size and focus messages look the record up by handle.
  PopWin& p = core.add(key(hwnd), notepad, args, deferral);

  // A reminder appears on top without taking the keyboard from the window in use.
  ShowWindow(hwnd, reminder ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
  if (notepad) {
    ensureTaskbarButton(hwnd);
    SetTimer(hwnd, timerTaskbarButton, kTaskbarButtonMs, nullptr);
  }

  // The completion finds its record by id: the record may be gone (a failed
  // request), and the handler outlives it while the web view holds it.
  const std::uint64_t id = p.id;
  auto handler = ComCallback<HRESULT, ICoreWebView2Controller*>::make(
      wv2::kControllerCompleted, [id](HRESULT hr, ICoreWebView2Controller* c) { return onPopController(id, hr, c); });
  HRESULT hr = handler ? env->vtbl->CreateCoreWebView2Controller(env, hwnd, handler.get()) : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    logln("janela extra: controller hr", std::to_string(static_cast<long>(hr)));
    // No completion will come after a refused call, so the record is failed here.
    core.failNow(p);
  }
  return S_OK;
}

HRESULT onNavigationStarting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  if (!args) return S_OK;
  LPWSTR raw = nullptr;
  args->vtbl->get_Uri(args, &raw);
  const std::string address = readCoStr(raw);
  // Stays FALSE if the getter fails, so the navigation is judged as one the user did not start.
  BOOL user = FALSE;
  args->vtbl->get_IsUserInitiated(args, &user);
  NavVerdict v = navigationVerdict(address, user != FALSE);
  if (!v.cancel) return S_OK;
  args->vtbl->put_Cancel(args, TRUE);
  // Cancelling and opening outside are separate answers: an address may be stopped without being
  // opened anywhere.
  if (v.open) openOutside(address);
  logln("bloqueado dentro do app (aberto fora):", address);
  return S_OK;
}

HRESULT onWindowCloseRequested(ICoreWebView2* sender, IUnknown*) {
  core.onCloseRequested(sender);
  return S_OK;
}

HRESULT onTitleChanged(ICoreWebView2* sender, IUnknown*) {
  PopWin* p = core.byWebView(sender);
  if (!p || !p->hwnd) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(sender->vtbl->get_DocumentTitle(sender, &raw))) raw = nullptr;
  std::u16string title = popTitle(readCoStr16(raw));
  SetWindowTextW(asHwnd(p->hwnd), reinterpret_cast<const wchar_t*>(title.c_str()));
  return S_OK;
}

// The event handlers, made once and kept for the run.
struct Handlers {
  ComPtr<wv2::NewWindowRequestedHandler> newWindow;
  ComPtr<wv2::NavigationStartingHandler> navStart;
  ComPtr<wv2::WindowCloseRequestedHandler> closeRequest;
  ComPtr<wv2::DocumentTitleChangedHandler> title;
};
Handlers* handlers = nullptr;
bool hooking = true;

void popInit() {
  if (handlers) return;
  handlers = new Handlers;  // never freed: views keep them to the end of the run
  handlers->newWindow = ComCallback<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::make(
      wv2::kNewWindowRequested, onNewWindowRequested);
  handlers->navStart = ComCallback<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::make(
      wv2::kNavigationStarting, onNavigationStarting);
  // One C++ type for both events: each object answers its own event's id.
  handlers->closeRequest =
      ComCallback<ICoreWebView2*, IUnknown*>::make(wv2::kWindowCloseRequested, onWindowCloseRequested);
  handlers->title = ComCallback<ICoreWebView2*, IUnknown*>::make(wv2::kDocumentTitleChanged, onTitleChanged);
  scriptDoneHandler =
      ComCallback<HRESULT, LPCWSTR>::make(wv2::kExecuteScriptCompleted, [](HRESULT, LPCWSTR) { return S_OK; });
}

}  // namespace

void hookWebView(ICoreWebView2* view, bool popup) {
  if (!view || !hooking) return;
  popInit();
  // The token is overwritten and not kept, so the handlers stay attached for the life of the view.
  wv2::Token token{};
  view->vtbl->add_NewWindowRequested(view, handlers->newWindow.get(), &token);
  view->vtbl->add_NavigationStarting(view, handlers->navStart.get(), &token);
  // A view that is not a popup stops here: its title and window.close do not drive a popup window.
  if (!popup) return;
  view->vtbl->add_WindowCloseRequested(view, handlers->closeRequest.get(), &token);
  view->vtbl->add_DocumentTitleChanged(view, handlers->title.get(), &token);
}

bool flushPopups() { return core.flushAll(); }
bool savePopups() { return core.saveAll(); }
PopupsCore& popups() { return core; }
void setOutsideOpenerForTest(void (*open)(const std::string&)) { outsideOpener = open ? open : shellOpen; }
void setHookingForTest(bool on) { hooking = on; }
void setPopClassRegistrarForTest(bool (*reg)(const wndClassRec&)) {
  if (classDone && UnregisterClassW(kPopClass, GetModuleHandleW(nullptr))) classDone = false;
  classRegistrar = reg ? reg : registerWindowClass;
}

LRESULT CALLBACK popProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // Looked up anew for each message: it is null during CreateWindowExW, before the record is
  // added, and again once the record is gone.
  PopWin* p = core.byHwnd(key(hwnd));
  switch (msg) {
    case WM_DESTROY:
      core.onDestroy(key(hwnd));
      return 0;
    case WM_MOVE:
      // WebView2 places its menus and drop-downs by the window's screen position and has to be
      // told of a move.
      if (p && p->ctrl) asCtrl(p->ctrl)->vtbl->NotifyParentWindowPositionChanged(asCtrl(p->ctrl));
      break;
    case WM_SIZE:
      if (p) popResize(*p);
      return 0;
    case WM_SETFOCUS:
      if (p) focusView(*p);
      break;
    case WM_CLOSE:
      if (core.onClose(key(hwnd))) break;  // destroyed now by the default processing
      return 0;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{240, 200};
      return 0;
    case WM_TIMER:
      core.onTimer(key(hwnd), static_cast<unsigned>(w));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace qm
