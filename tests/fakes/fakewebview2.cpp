// A stand-in for the web view loader library (built as a DLL that tests put
// where the program looks for "WebView2Loader.dll"). It exports the
// environment-creation function and hands out environment, controller, view
// and settings objects built from the program's own interface tables
// (host/win/webview2.h), records every call the program makes, and raises
// the view events a test asks for. Completions arrive later from the message
// loop, as with the real runtime, never inside the call that asked for them.
//
// Control channel: three files beside the DLL, named after it.
//
//   <dll>.calls  written by the fake: one JSON object per line, appended, in
//                call order. "call" names the method; "view" numbers the
//                view (1 = the first controller created in the environment,
//                then 2, 3 ... in creation order). Records:
//                  CreateCoreWebView2EnvironmentWithOptions: browserFolder
//                    (null or text), userDataFolder, options (bool), env
//                    (the two WEBVIEW2_* variables, null when unset)
//                  CreateCoreWebView2Controller: parent (window class), view
//                    (the number the controller will get, or 0 when it fails)
//                  put_IsStatusBarEnabled, put_AreDevToolsEnabled,
//                  put_AreDefaultContextMenusEnabled,
//                  put_IsPasswordAutosaveEnabled, put_IsGeneralAutofillEnabled,
//                  put_IsVisible: value (bool)
//                  put_Bounds: rect [left, top, right, bottom]
//                  MoveFocus: reason; Navigate: uri; ExecuteScript: script;
//                  Close; NotifyParentWindowPositionChanged;
//                  add_<Event>, remove_<Event>
//                  navigation-starting: uri, user, cancel (after the handlers ran;
//                    raised by Navigate too, with user false)
//                  new-window-raised: uri, handled, deferred (after the handlers)
//                  new-window-done: uri, handled, newView (0 = none), when the
//                    deferral was completed (or at once without one); a new
//                    view given then records its own Navigate with "by"
//                  close-requested, title-changed: title (after the handlers)
//                  deferral-completed-twice (a fault of the caller)
//                  handler-refused: interface (a handler given to the fake
//                    that does not answer its own interface id with itself,
//                    or that answers IMarshal; the call that took it fails
//                    with E_NOINTERFACE)
//   <dll>.cfg    read by the fake at each environment creation, "key=value"
//                lines; result codes in hexadecimal (0x80004005):
//                  CreateEnvironment     returned by the export at once
//                  environment           the environment completion's result
//                  nullEnvironment=1     completion S_OK without an environment
//                  CreateController      returned at once for the first controller
//                  controller            the first controller's completion result
//                  nullController=1      first completion S_OK without a controller
//                  popupCreateController, popupController, nullPopupController
//                                        the same for every later controller
//                  noSettings=1          get_Settings fails
//                  noSettings4=1         settings do not answer version 4
//   <dll>.cmd    appended to by the test, one command per line, fields
//                separated by tabs; read every 20 ms on the thread that
//                created the environment:
//                  navigation-starting <view> <user 0|1> <uri>
//                  new-window <view> <user 0|1> <uri> [<left> <top> <width> <height>]
//                                        ("-" for a value that is not given:
//                                        no position, or no size)
//                  close-requested <view>
//                  title <view> <text>
//
// Built with QM_FAKE_NO_EXPORT it exports nothing: a library that loads but
// lacks the entry point. Built with QM_FAKE_PRIVATE_DEP it imports from
// fakeloaderdep.dll, a library that is no system DLL: it loads only where
// that library is searched for.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/win/webview2.h"

using namespace qm::wv2;

namespace {

HMODULE selfModule = nullptr;

std::wstring basePath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(selfModule, buf, MAX_PATH * 2);
  return std::wstring(buf, n);
}

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// --- the record ----------------------------------------------------------

std::string js(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
std::string js(const wchar_t* w) { return w ? js(utf8(w)) : "null"; }
std::string jb(bool b) { return b ? "true" : "false"; }

void record(const std::string& call, int view, const std::string& rest = "") {
  std::string line = "{\"call\":" + js(call);
  if (view >= 0) line += ",\"view\":" + std::to_string(view);
  if (!rest.empty()) line += "," + rest;
  line += "}\n";
  HANDLE f = CreateFileW((basePath() + L".calls").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD done;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  CloseHandle(f);
}

// --- configuration -------------------------------------------------------

std::map<std::string, std::string> cfg;

std::string readWhole(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[4096];
  DWORD n;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(f);
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t p = 0;
  for (;;) {
    size_t q = s.find(sep, p);
    out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) return out;
    p = q + 1;
  }
}

void loadConfig() {
  cfg.clear();
  for (std::string line : split(readWhole(basePath() + L".cfg"), '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) cfg[line.substr(0, eq)] = line.substr(eq + 1);
  }
}
HRESULT cfgHr(const char* key) {
  auto it = cfg.find(key);
  return it == cfg.end() ? S_OK : static_cast<HRESULT>(std::strtoul(it->second.c_str(), nullptr, 16));
}
bool cfgFlag(const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->second == "1";
}

// --- work for later, from the message loop --------------------------------

std::deque<std::function<void()>> tasks;
UINT_PTR timerId = 0;
DWORD timerThread = 0;
void later(std::function<void()> fn) { tasks.push_back(std::move(fn)); }
void pollCommands();

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  static bool busy = false;  // a handler that runs a modal loop must not re-enter
  if (busy) return;
  busy = true;
  std::deque<std::function<void()>> now;
  now.swap(tasks);
  for (auto& t : now) t();
  pollCommands();
  busy = false;
}

// --- objects ---------------------------------------------------------------

HRESULT STDMETHODCALLTYPE notImplemented() { return E_NOTIMPL; }

// A table whose every entry answers E_NOTIMPL until set.
template <class V>
V blankTable() {
  V v;
  void** p = reinterpret_cast<void**>(&v);
  for (size_t i = 0; i < sizeof(V) / sizeof(void*); ++i) p[i] = reinterpret_cast<void*>(&notImplemented);
  return v;
}

struct View;

struct CtrlObj {
  const ICoreWebView2ControllerVtbl* vtbl;
  View* v;
};
struct ViewObj {
  const ICoreWebView2Vtbl* vtbl;
  View* v;
};
struct SettingsObj {
  const ICoreWebView2SettingsVtbl* vtbl;
  View* v;
};

enum Event { evNavStart, evNewWindow, evTitle, evClose, evCount };
const char* kEventNames[evCount] = {"NavigationStarting", "NewWindowRequested", "DocumentTitleChanged",
                                    "WindowCloseRequested"};

struct View {
  int n = 0;
  CtrlObj ctrl;
  ViewObj view;
  SettingsObj settings;
  std::wstring title;
  std::map<std::int64_t, IUnknown*> handlers[evCount];
};

std::vector<std::unique_ptr<View>> views;  // never freed: the program may hold them
std::int64_t nextToken = 1;

View* viewOf(ICoreWebView2Controller* c) { return reinterpret_cast<CtrlObj*>(c)->v; }
View* viewOf(ICoreWebView2* w) { return reinterpret_cast<ViewObj*>(w)->v; }
View* viewOf(ICoreWebView2Settings* s) { return reinterpret_cast<SettingsObj*>(s)->v; }
View* viewNumbered(int n) {
  if (n <= 0) return nullptr;
  for (auto& v : views)
    if (v->n == n) return v.get();
  return nullptr;
}

// Views and their parts live for the whole run: counting is not needed.
template <class T>
ULONG STDMETHODCALLTYPE keepRef(T*) {
  return 2;
}
template <class T>
HRESULT STDMETHODCALLTYPE onlyUnknown(T* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Every handler given to the fake is asked, as the runtime may ask, for its
// own interface and for IMarshal. A handler that does not answer the first
// with itself, or answers the second at all, is refused: the runtime would
// call it through the wrong table.
const GUID kIMarshal = {0x00000003, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
bool answersOnlyItsOwn(void* handler, const GUID& iid, const char* name, int view) {
  auto* u = reinterpret_cast<IUnknown*>(handler);
  void* own = nullptr;
  void* marshal = &own;  // must come back null
  HRESULT a = u->QueryInterface(iid, &own);
  if (SUCCEEDED(a) && own) u->Release();
  HRESULT b = u->QueryInterface(kIMarshal, &marshal);
  if (SUCCEEDED(b) && marshal) u->Release();
  if (a == S_OK && own == handler && b == E_NOINTERFACE && !marshal) return true;
  record("handler-refused", view, "\"interface\":" + js(name));
  return false;
}
const GUID* const kEventIds[evCount] = {&kNavigationStarting.iid, &kNewWindowRequested.iid,
                                        &kDocumentTitleChanged.iid, &kWindowCloseRequested.iid};

// Events: handlers are kept with a reference until removed.
HRESULT addHandler(View* v, Event e, IUnknown* handler, Token* token) {
  if (!handler || !token) return E_POINTER;
  if (!answersOnlyItsOwn(handler, *kEventIds[e], kEventNames[e], v->n)) return E_NOINTERFACE;
  handler->AddRef();
  token->value = nextToken++;
  v->handlers[e][token->value] = handler;
  record(std::string("add_") + kEventNames[e], v->n);
  return S_OK;
}
HRESULT removeHandler(View* v, Event e, Token token) {
  auto it = v->handlers[e].find(token.value);
  record(std::string("remove_") + kEventNames[e], v->n);
  if (it == v->handlers[e].end()) return E_INVALIDARG;
  it->second->Release();
  v->handlers[e].erase(it);
  return S_OK;
}
// Calls every handler of e with the view as sender; slot 3 of a handler is Invoke.
void raise(View* v, Event e, void* args) {
  using InvokeFn = HRESULT(STDMETHODCALLTYPE*)(void*, ICoreWebView2*, void*);
  auto copy = v->handlers[e];
  for (auto& [tok, h] : copy) {
    h->AddRef();
    InvokeFn fn = reinterpret_cast<InvokeFn*>(*reinterpret_cast<void***>(h))[3];
    fn(h, reinterpret_cast<ICoreWebView2*>(&v->view), args);
    h->Release();
  }
}

// --- settings ----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE settingsQI(ICoreWebView2Settings* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, IID_Settings4) && !cfgFlag("noSettings4"))) {
    *out = self;
    return S_OK;
  }
  return E_NOINTERFACE;
}
#define QM_FAKE_PUT(name)                                                           \
  HRESULT STDMETHODCALLTYPE name(ICoreWebView2Settings* s, BOOL value) {            \
    record(#name, viewOf(s)->n, "\"value\":" + jb(value));                          \
    return S_OK;                                                                    \
  }
QM_FAKE_PUT(put_IsStatusBarEnabled)
QM_FAKE_PUT(put_AreDevToolsEnabled)
QM_FAKE_PUT(put_AreDefaultContextMenusEnabled)
QM_FAKE_PUT(put_IsPasswordAutosaveEnabled)
QM_FAKE_PUT(put_IsGeneralAutofillEnabled)
#undef QM_FAKE_PUT

const ICoreWebView2SettingsVtbl settingsTable = [] {
  auto t = blankTable<ICoreWebView2SettingsVtbl>();
  t.QueryInterface = settingsQI;
  t.AddRef = keepRef<ICoreWebView2Settings>;
  t.Release = keepRef<ICoreWebView2Settings>;
  t.put_IsStatusBarEnabled = put_IsStatusBarEnabled;
  t.put_AreDevToolsEnabled = put_AreDevToolsEnabled;
  t.put_AreDefaultContextMenusEnabled = put_AreDefaultContextMenusEnabled;
  t.put_IsPasswordAutosaveEnabled = put_IsPasswordAutosaveEnabled;
  t.put_IsGeneralAutofillEnabled = put_IsGeneralAutofillEnabled;
  return t;
}();

// --- event arguments ---------------------------------------------------------

// Reference-counted records, freed at their last Release.
struct NavArgs {
  const ICoreWebView2NavigationStartingEventArgsVtbl* vtbl;
  LONG refs = 1;
  std::wstring uri;
  bool user = false;
  bool cancel = false;
};

LPWSTR coCopy(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return p;
}

const ICoreWebView2NavigationStartingEventArgsVtbl navArgsTable = [] {
  using I = ICoreWebView2NavigationStartingEventArgs;
  auto t = blankTable<ICoreWebView2NavigationStartingEventArgsVtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = [](I* i) -> ULONG { return InterlockedIncrement(&reinterpret_cast<NavArgs*>(i)->refs); };
  t.Release = [](I* i) -> ULONG {
    auto* a = reinterpret_cast<NavArgs*>(i);
    LONG n = InterlockedDecrement(&a->refs);
    if (n == 0) delete a;
    return static_cast<ULONG>(n);
  };
  t.get_Uri = [](I* i, LPWSTR* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = coCopy(reinterpret_cast<NavArgs*>(i)->uri);
    return S_OK;
  };
  t.get_IsUserInitiated = [](I* i, BOOL* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<NavArgs*>(i)->user;
    return S_OK;
  };
  t.get_Cancel = [](I* i, BOOL* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<NavArgs*>(i)->cancel;
    return S_OK;
  };
  t.put_Cancel = [](I* i, BOOL v) -> HRESULT {
    reinterpret_cast<NavArgs*>(i)->cancel = v;
    return S_OK;
  };
  return t;
}();

struct Features {
  const ICoreWebView2WindowFeaturesVtbl* vtbl;
  LONG refs = 1;
  bool hasPos = false, hasSize = false;
  UINT32 left = 0, top = 0, width = 0, height = 0;
};

const ICoreWebView2WindowFeaturesVtbl featuresTable = [] {
  using I = ICoreWebView2WindowFeatures;
  auto t = blankTable<ICoreWebView2WindowFeaturesVtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = [](I* i) -> ULONG { return InterlockedIncrement(&reinterpret_cast<Features*>(i)->refs); };
  t.Release = [](I* i) -> ULONG {
    auto* f = reinterpret_cast<Features*>(i);
    LONG n = InterlockedDecrement(&f->refs);
    if (n == 0) delete f;
    return static_cast<ULONG>(n);
  };
  t.get_HasPosition = [](I* i, BOOL* o) -> HRESULT { return o ? (*o = reinterpret_cast<Features*>(i)->hasPos, S_OK) : E_POINTER; };
  t.get_HasSize = [](I* i, BOOL* o) -> HRESULT { return o ? (*o = reinterpret_cast<Features*>(i)->hasSize, S_OK) : E_POINTER; };
  t.get_Left = [](I* i, UINT32* o) -> HRESULT { return o ? (*o = reinterpret_cast<Features*>(i)->left, S_OK) : E_POINTER; };
  t.get_Top = [](I* i, UINT32* o) -> HRESULT { return o ? (*o = reinterpret_cast<Features*>(i)->top, S_OK) : E_POINTER; };
  t.get_Width = [](I* i, UINT32* o) -> HRESULT { return o ? (*o = reinterpret_cast<Features*>(i)->width, S_OK) : E_POINTER; };
  t.get_Height = [](I* i, UINT32* o) -> HRESULT { return o ? (*o = reinterpret_cast<Features*>(i)->height, S_OK) : E_POINTER; };
  return t;
}();

struct NewWinArgs;
void finishNewWindow(NewWinArgs* a);

struct Deferral {
  const ICoreWebView2DeferralVtbl* vtbl;
  LONG refs = 1;
  NewWinArgs* args;  // one reference
  bool completed = false;
};

struct NewWinArgs {
  const ICoreWebView2NewWindowRequestedEventArgsVtbl* vtbl;
  LONG refs = 1;
  View* source = nullptr;
  std::wstring uri;
  bool user = false;
  bool handled = false;
  ViewObj* newWindow = nullptr;
  bool deferred = false;
  Features* features = nullptr;  // one reference
};

ULONG newWinRelease(ICoreWebView2NewWindowRequestedEventArgs* i) {
  auto* a = reinterpret_cast<NewWinArgs*>(i);
  LONG n = InterlockedDecrement(&a->refs);
  if (n == 0) {
    a->features->vtbl->Release(reinterpret_cast<ICoreWebView2WindowFeatures*>(a->features));
    delete a;
  }
  return static_cast<ULONG>(n);
}

const ICoreWebView2DeferralVtbl deferralTable = [] {
  using I = ICoreWebView2Deferral;
  auto t = blankTable<ICoreWebView2DeferralVtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = [](I* i) -> ULONG { return InterlockedIncrement(&reinterpret_cast<Deferral*>(i)->refs); };
  t.Release = [](I* i) -> ULONG {
    auto* d = reinterpret_cast<Deferral*>(i);
    LONG n = InterlockedDecrement(&d->refs);
    if (n == 0) {
      newWinRelease(reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(d->args));
      delete d;
    }
    return static_cast<ULONG>(n);
  };
  t.Complete = [](I* i) -> HRESULT {
    auto* d = reinterpret_cast<Deferral*>(i);
    if (d->completed) {
      record("deferral-completed-twice", d->args->source->n);
      return E_UNEXPECTED;
    }
    d->completed = true;
    NewWinArgs* a = d->args;
    a->refs++;  // for finishNewWindow, which releases it
    later([a] { finishNewWindow(a); });
    return S_OK;
  };
  return t;
}();

const ICoreWebView2NewWindowRequestedEventArgsVtbl newWinTable = [] {
  using I = ICoreWebView2NewWindowRequestedEventArgs;
  auto t = blankTable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = [](I* i) -> ULONG { return InterlockedIncrement(&reinterpret_cast<NewWinArgs*>(i)->refs); };
  t.Release = newWinRelease;
  t.get_Uri = [](I* i, LPWSTR* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = coCopy(reinterpret_cast<NewWinArgs*>(i)->uri);
    return S_OK;
  };
  t.put_NewWindow = [](I* i, ICoreWebView2* w) -> HRESULT {
    reinterpret_cast<NewWinArgs*>(i)->newWindow = reinterpret_cast<ViewObj*>(w);
    return S_OK;
  };
  t.get_NewWindow = [](I* i, ICoreWebView2** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2*>(reinterpret_cast<NewWinArgs*>(i)->newWindow);
    return S_OK;
  };
  t.put_Handled = [](I* i, BOOL v) -> HRESULT {
    reinterpret_cast<NewWinArgs*>(i)->handled = v;
    return S_OK;
  };
  t.get_Handled = [](I* i, BOOL* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<NewWinArgs*>(i)->handled;
    return S_OK;
  };
  t.get_IsUserInitiated = [](I* i, BOOL* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<NewWinArgs*>(i)->user;
    return S_OK;
  };
  t.GetDeferral = [](I* i, ICoreWebView2Deferral** out) -> HRESULT {
    if (!out) return E_POINTER;
    auto* a = reinterpret_cast<NewWinArgs*>(i);
    auto* d = new Deferral{&deferralTable, 1, a};
    a->refs++;
    a->deferred = true;
    *out = reinterpret_cast<ICoreWebView2Deferral*>(d);
    return S_OK;
  };
  t.get_WindowFeatures = [](I* i, ICoreWebView2WindowFeatures** out) -> HRESULT {
    if (!out) return E_POINTER;
    auto* f = reinterpret_cast<NewWinArgs*>(i)->features;
    f->refs++;
    *out = reinterpret_cast<ICoreWebView2WindowFeatures*>(f);
    return S_OK;
  };
  return t;
}();

void recordNavigate(View* v, const std::wstring& uri, const char* by);

void finishNewWindow(NewWinArgs* a) {
  View* target = a->newWindow ? a->newWindow->v : nullptr;
  record("new-window-done", a->source->n,
         "\"uri\":" + js(a->uri.c_str()) + ",\"handled\":" + jb(a->handled) +
             ",\"newView\":" + std::to_string(target ? target->n : 0));
  if (target && !a->handled) recordNavigate(target, a->uri, "new-window");
  newWinRelease(reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(a));
}

// --- views -------------------------------------------------------------------

void navigationStarting(View* v, const std::wstring& uri, bool user) {
  auto* a = new NavArgs{&navArgsTable, 1, uri, user};
  raise(v, evNavStart, a);
  record("navigation-starting", v->n,
         "\"uri\":" + js(uri.c_str()) + ",\"user\":" + jb(user) + ",\"cancel\":" + jb(a->cancel));
  navArgsTable.Release(reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(a));
}

void recordNavigate(View* v, const std::wstring& uri, const char* by) {
  record("Navigate", v->n, "\"uri\":" + js(uri.c_str()) + (by ? ",\"by\":" + js(by) : ""));
  later([v, uri] { navigationStarting(v, uri, false); });
}

const ICoreWebView2Vtbl viewTable = [] {
  using I = ICoreWebView2;
  auto t = blankTable<ICoreWebView2Vtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = keepRef<I>;
  t.Release = keepRef<I>;
  t.get_Settings = [](I* i, ICoreWebView2Settings** out) -> HRESULT {
    if (!out) return E_POINTER;
    if (cfgFlag("noSettings")) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = reinterpret_cast<ICoreWebView2Settings*>(&viewOf(i)->settings);
    return S_OK;
  };
  t.Navigate = [](I* i, LPCWSTR uri) -> HRESULT {
    recordNavigate(viewOf(i), uri ? uri : L"", nullptr);
    return S_OK;
  };
  t.add_NavigationStarting = [](I* i, NavigationStartingHandler* h, Token* tok) -> HRESULT {
    return addHandler(viewOf(i), evNavStart, reinterpret_cast<IUnknown*>(h), tok);
  };
  t.remove_NavigationStarting = [](I* i, Token tok) -> HRESULT { return removeHandler(viewOf(i), evNavStart, tok); };
  t.add_NewWindowRequested = [](I* i, NewWindowRequestedHandler* h, Token* tok) -> HRESULT {
    return addHandler(viewOf(i), evNewWindow, reinterpret_cast<IUnknown*>(h), tok);
  };
  t.remove_NewWindowRequested = [](I* i, Token tok) -> HRESULT { return removeHandler(viewOf(i), evNewWindow, tok); };
  t.add_DocumentTitleChanged = [](I* i, DocumentTitleChangedHandler* h, Token* tok) -> HRESULT {
    return addHandler(viewOf(i), evTitle, reinterpret_cast<IUnknown*>(h), tok);
  };
  t.remove_DocumentTitleChanged = [](I* i, Token tok) -> HRESULT { return removeHandler(viewOf(i), evTitle, tok); };
  t.add_WindowCloseRequested = [](I* i, WindowCloseRequestedHandler* h, Token* tok) -> HRESULT {
    return addHandler(viewOf(i), evClose, reinterpret_cast<IUnknown*>(h), tok);
  };
  t.remove_WindowCloseRequested = [](I* i, Token tok) -> HRESULT { return removeHandler(viewOf(i), evClose, tok); };
  t.get_DocumentTitle = [](I* i, LPWSTR* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = coCopy(viewOf(i)->title);
    return S_OK;
  };
  t.ExecuteScript = [](I* i, LPCWSTR script, ExecuteScriptCompletedHandler* h) -> HRESULT {
    record("ExecuteScript", viewOf(i)->n, "\"script\":" + js(script));
    if (h && !answersOnlyItsOwn(h, kExecuteScriptCompleted.iid, "ExecuteScriptCompleted", viewOf(i)->n))
      return E_NOINTERFACE;
    if (h) {
      h->vtbl->AddRef(h);
      later([h] {
        h->vtbl->Invoke(h, S_OK, L"null");
        h->vtbl->Release(h);
      });
    }
    return S_OK;
  };
  return t;
}();

const ICoreWebView2ControllerVtbl ctrlTable = [] {
  using I = ICoreWebView2Controller;
  auto t = blankTable<ICoreWebView2ControllerVtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = keepRef<I>;
  t.Release = keepRef<I>;
  t.put_IsVisible = [](I* i, BOOL v) -> HRESULT {
    record("put_IsVisible", viewOf(i)->n, "\"value\":" + jb(v));
    return S_OK;
  };
  t.put_Bounds = [](I* i, RECT r) -> HRESULT {
    record("put_Bounds", viewOf(i)->n,
           "\"rect\":[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + "]");
    return S_OK;
  };
  t.MoveFocus = [](I* i, int reason) -> HRESULT {
    record("MoveFocus", viewOf(i)->n, "\"reason\":" + std::to_string(reason));
    return S_OK;
  };
  t.NotifyParentWindowPositionChanged = [](I* i) -> HRESULT {
    record("NotifyParentWindowPositionChanged", viewOf(i)->n);
    return S_OK;
  };
  t.Close = [](I* i) -> HRESULT {
    record("Close", viewOf(i)->n);
    return S_OK;
  };
  t.get_CoreWebView2 = [](I* i, ICoreWebView2** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2*>(&viewOf(i)->view);
    return S_OK;
  };
  return t;
}();

// --- environment -------------------------------------------------------------

struct EnvObj {
  const ICoreWebView2EnvironmentVtbl* vtbl;
} envObj;
int controllersAsked = 0;
int viewsMade = 0;  // in this environment

std::string windowClass(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return utf8(std::wstring_view(buf, n > 0 ? n : 0));
}

const ICoreWebView2EnvironmentVtbl envTable = [] {
  using I = ICoreWebView2Environment;
  auto t = blankTable<ICoreWebView2EnvironmentVtbl>();
  t.QueryInterface = onlyUnknown<I>;
  t.AddRef = keepRef<I>;
  t.Release = keepRef<I>;
  t.CreateCoreWebView2Controller = [](I*, HWND parent, ControllerCompletedHandler* h) -> HRESULT {
    bool first = ++controllersAsked == 1;
    HRESULT atOnce = cfgHr(first ? "CreateController" : "popupCreateController");
    HRESULT done = cfgHr(first ? "controller" : "popupController");
    bool none = cfgFlag(first ? "nullController" : "nullPopupController");
    bool makes = SUCCEEDED(atOnce) && SUCCEEDED(done) && !none;
    int n = makes ? viewsMade + 1 : 0;
    record("CreateCoreWebView2Controller", -1,
           "\"parent\":" + js(windowClass(parent)) + ",\"view\":" + std::to_string(n));
    if (!h) return E_POINTER;
    if (!answersOnlyItsOwn(h, kControllerCompleted.iid, "ControllerCompleted", -1)) return E_NOINTERFACE;
    if (FAILED(atOnce)) return atOnce;
    h->vtbl->AddRef(h);
    View* v = nullptr;
    if (makes) {
      ++viewsMade;
      views.push_back(std::make_unique<View>());
      v = views.back().get();
      v->n = n;
      v->ctrl = {&ctrlTable, v};
      v->view = {&viewTable, v};
      v->settings = {&settingsTable, v};
    }
    later([h, v, done] {
      h->vtbl->Invoke(h, done, v ? reinterpret_cast<ICoreWebView2Controller*>(&v->ctrl) : nullptr);
      h->vtbl->Release(h);
    });
    return S_OK;
  };
  return t;
}();

// --- commands ----------------------------------------------------------------

size_t cmdOffset = 0;

UINT32 num(const std::vector<std::string>& f, size_t i, bool& given) {
  if (i >= f.size() || f[i].empty() || f[i] == "-") {
    given = false;
    return 0;
  }
  return static_cast<UINT32>(std::strtol(f[i].c_str(), nullptr, 10));
}

void runCommand(const std::vector<std::string>& f) {
  if (f.size() < 2) return;
  View* v = viewNumbered(std::atoi(f[1].c_str()));
  if (!v) {
    record("unknown-view", std::atoi(f[1].c_str()), "\"command\":" + js(f[0]));
    return;
  }
  if (f[0] == "navigation-starting" && f.size() >= 4) {
    navigationStarting(v, wide(f[3]), f[2] == "1");
  } else if (f[0] == "new-window" && f.size() >= 4) {
    auto* feat = new Features{&featuresTable, 1};
    bool l = true, t = true, w = true, h = true;
    feat->left = num(f, 4, l);
    feat->top = num(f, 5, t);
    feat->width = num(f, 6, w);
    feat->height = num(f, 7, h);
    feat->hasPos = l && t;
    feat->hasSize = w && h;
    auto* a = new NewWinArgs{&newWinTable, 1, v, wide(f[3]), f[2] == "1"};
    a->features = feat;
    raise(v, evNewWindow, a);
    record("new-window-raised", v->n,
           "\"uri\":" + js(a->uri.c_str()) + ",\"handled\":" + jb(a->handled) + ",\"deferred\":" + jb(a->deferred));
    if (!a->deferred) {
      finishNewWindow(a);  // takes our reference
    } else {
      newWinRelease(reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(a));
    }
  } else if (f[0] == "close-requested") {
    raise(v, evClose, nullptr);
    record("close-requested", v->n);
  } else if (f[0] == "title" && f.size() >= 3) {
    v->title = wide(f[2]);
    raise(v, evTitle, nullptr);
    record("title-changed", v->n, "\"title\":" + js(f[2]));
  } else {
    record("unknown-command", v->n, "\"command\":" + js(f[0]));
  }
}

void pollCommands() {
  std::string all = readWhole(basePath() + L".cmd");
  if (all.size() < cmdOffset) cmdOffset = 0;  // the test started a new file
  size_t end = all.rfind('\n');
  if (end == std::string::npos || end + 1 <= cmdOffset) return;
  std::string fresh = all.substr(cmdOffset, end + 1 - cmdOffset);
  cmdOffset = end + 1;
  for (std::string line : split(fresh, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) runCommand(split(line, '\t'));
  }
}

std::string envValue(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  if (n == 0 || n >= 4096) return "null";
  return js(utf8(std::wstring_view(buf, n)));
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) selfModule = inst;
  return TRUE;
}

#ifdef QM_FAKE_PRIVATE_DEP
extern "C" __declspec(dllimport) int fakeLoaderDep();
#endif

#ifndef QM_FAKE_NO_EXPORT
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browserFolder, LPCWSTR userDataFolder, IUnknown* options, EnvironmentCompletedHandler* handler) {
#ifdef QM_FAKE_PRIVATE_DEP
  if (fakeLoaderDep() != 7) return E_UNEXPECTED;
#endif
  loadConfig();
  // A fresh environment: views are numbered from 1 again (older ones stay
  // alive for whoever still holds them, as view 0).
  for (auto& v : views) v->n = 0;
  controllersAsked = 0;
  viewsMade = 0;
  {
    std::string all = readWhole(basePath() + L".cmd");
    cmdOffset = all.size();  // commands written before this environment are old
  }
  record("CreateCoreWebView2EnvironmentWithOptions", -1,
         "\"browserFolder\":" + js(browserFolder) + ",\"userDataFolder\":" + js(userDataFolder) +
             ",\"options\":" + jb(options != nullptr) + ",\"env\":{\"WEBVIEW2_DEFAULT_BACKGROUND_COLOR\":" +
             envValue(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR") + ",\"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS\":" +
             envValue(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") + "}");
  if (!timerId || timerThread != GetCurrentThreadId()) {
    timerId = SetTimer(nullptr, 0, 20, tick);
    timerThread = GetCurrentThreadId();
  }
  HRESULT atOnce = cfgHr("CreateEnvironment");
  if (FAILED(atOnce)) return atOnce;
  if (!handler) return E_POINTER;
  if (!answersOnlyItsOwn(handler, kEnvironmentCompleted.iid, "EnvironmentCompleted", -1)) return E_NOINTERFACE;
  envObj.vtbl = &envTable;
  handler->vtbl->AddRef(handler);
  HRESULT done = cfgHr("environment");
  bool none = cfgFlag("nullEnvironment");
  later([handler, done, none] {
    handler->vtbl->Invoke(handler, done,
                          SUCCEEDED(done) && !none ? reinterpret_cast<ICoreWebView2Environment*>(&envObj) : nullptr);
    handler->vtbl->Release(handler);
  });
  return S_OK;
}
#endif
