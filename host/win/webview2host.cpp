/*
 * Brings up the browser view inside the main window in stages, each started by the one before. A
 * background task settles the loader DLL's path and posts a message; on the main thread
 * startWebView2 then loads that DLL and asks for an environment, whose completion asks for a
 * controller, whose completion yields the view and navigates it. Failures during preparation or in
 * a completion are posted as msgWebViewFailed, while startWebView2 calls the fallback directly for
 * its own. The COM pointers at namespace scope carry the objects from one stage to the next.
 */
#include "host/win/webview2host.h"

#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/sysinfo.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "host/webview2_core.h"
#include "host/win/browserfallback.h"
#include "host/win/loaderfetch.h"
#include "host/win/mainwindow.h"
#include "common/win/win32.h"

namespace qm {

namespace {

using wv2::ICoreWebView2;
using wv2::ICoreWebView2Controller;
using wv2::ICoreWebView2Environment;
using wv2::ICoreWebView2Settings;

// Written by the preparation task before it posts msgStartWebView, read by
// startWebView2 after the message arrives.
std::string loaderDLL;

// Main thread only.
ComPtr<ICoreWebView2Environment> env;
ComPtr<ICoreWebView2Controller> controller;
ComPtr<ICoreWebView2> view;
ComPtr<wv2::EnvironmentCompletedHandler> envHandler;
ComPtr<wv2::ControllerCompletedHandler> ctrlHandler;
// Set by the first startWebView2 and left set even when that run fails, so a repeated message does
// nothing.
bool started = false;
void (*fallbackNow)() = startEdgeFallback;

HWND mainHwnd() { return reinterpret_cast<HWND>(app().mainWnd.load()); }

void setTitle(const char* title) {
  // With no main window yet the handle is null and the title is left alone.
  if (HWND h = mainHwnd()) SetWindowTextW(h, wide(title).c_str());
}

// The final close of the main window closes the controller and forgets the view.
void closeMain(void*) {
  // Close needs a live controller, so both references are dropped after it. From then on the
  // accessors answer null and fitMain and focusMain do nothing; env is kept.
  if (controller) controller->vtbl->Close(controller.get());
  view.reset();
  controller.reset();
}
void fitMain(void*, const RECT& r) {
  if (controller) controller->vtbl->put_Bounds(controller.get(), r);
}
void focusMain(void*) {
  if (controller) controller->vtbl->MoveFocus(controller.get(), wv2::kFocusProgrammatic);
}

// The globals are filled only once both controller and view are in hand, so other code never sees
// one without the other. Failures go out as a message, and the callback itself returns S_OK either
// way.
HRESULT onController(HRESULT result, ICoreWebView2Controller* created) {
  if (FAILED(result) || !created) {
    logln("controller hr=", hrText(static_cast<std::uint32_t>(result)));
    postMain(msgWebViewFailed);
    return S_OK;
  }
  // COM only lends the argument for the length of the callback, so keeping it takes a reference of
  // its own.
  auto ctrl = ComPtr<ICoreWebView2Controller>::ref(created);
  ComPtr<ICoreWebView2> v;
  HRESULT hr = ctrl->vtbl->get_CoreWebView2(ctrl.get(), v.put());
  // A success code with a null view also counts as failure and is logged as E_POINTER.
  if (FAILED(hr) || !v) {
    // A controller without its view cannot show the page.
    logln("controller hr=", hrText(static_cast<std::uint32_t>(FAILED(hr) ? hr : E_POINTER)));
    // This controller has not reached the global, so closeMain could not close it later.
    ctrl->vtbl->Close(ctrl.get());
    postMain(msgWebViewFailed);
    return S_OK;
  }
  controller = std::move(ctrl);
  view = std::move(v);
  // Settings and hooks go on before Navigate, so that the first page already loads under them.
  applyViewSettings(view.get());
  hookWebView(view.get(), false);
  app().engineMode = Engine::webview2;
  setMainController(controller.get(), closeMain, fitMain, focusMain);
  resizeWebView();
  controller->vtbl->put_IsVisible(controller.get(), TRUE);
  view->vtbl->Navigate(view.get(), wide(app().pageURL).c_str());
  controller->vtbl->MoveFocus(controller.get(), wv2::kFocusProgrammatic);
  logln("webview2 ok");
  return S_OK;
}

HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* created) {
  if (FAILED(result) || !created) {
    logln("environment hr=", hrText(static_cast<std::uint32_t>(result)));
    postMain(msgWebViewFailed);
    return S_OK;
  }
  env = ComPtr<ICoreWebView2Environment>::ref(created);
  // A success here only means the request was accepted; the controller, or its failure, arrives in
  // onController.
  HRESULT hr = env->vtbl->CreateCoreWebView2Controller(env.get(), mainHwnd(), ctrlHandler.get());
  if (FAILED(hr)) {
    logln("CreateController hr=", hrText(static_cast<std::uint32_t>(hr)));
    postMain(msgWebViewFailed);
  }
  return S_OK;
}

}  // namespace

wv2::ICoreWebView2Environment* webviewEnv() { return env.get(); }
wv2::ICoreWebView2* mainWebView() { return view.get(); }
wv2::ICoreWebView2Controller* mainWebViewController() { return controller.get(); }

void webview2ResetForTest(void (*fallback)()) {
  // The window lets go of the controller first, so it holds no pointer to one that is about to be
  // released.
  setMainController(nullptr, nullptr, nullptr, nullptr);
  view.reset();
  controller.reset();
  env.reset();
  started = false;
  fallbackNow = fallback ? fallback : startEdgeFallback;
}

void secureSettings(ICoreWebView2Settings* settings) {
  if (!settings) return;
  ICoreWebView2Settings* s4 = nullptr;
  if (FAILED(settings->vtbl->QueryInterface(settings, wv2::IID_Settings4, reinterpret_cast<void**>(&s4))) || !s4)
    return;
  // QueryInterface has already counted this reference, so the pointer is wrapped as it is and not
  // through ComPtr::ref, which serves borrowed ones.
  ComPtr<ICoreWebView2Settings> owned(s4);
  owned->vtbl->put_IsPasswordAutosaveEnabled(owned.get(), FALSE);
  owned->vtbl->put_IsGeneralAutofillEnabled(owned.get(), FALSE);
}

void applyViewSettings(ICoreWebView2* v) {
  if (!v) return;
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(v->vtbl->get_Settings(v, settings.put())) || !settings) return;
  settings->vtbl->put_IsStatusBarEnabled(settings.get(), FALSE);
  settings->vtbl->put_AreDevToolsEnabled(settings.get(), FALSE);
  secureSettings(settings.get());
}

void prepareWebView2() {
  const AppState& a = app();
  LoaderChoice choice = chooseLoader(a.programDir, a.dataDir, [](const std::string& p) { return fs::exists(p); });
  if (choice.download) {
    setTitle(kPreparingTitle);
    if (Status st = fetchLoader(choice.path); !st) {
      logln("loader download:", st.error());
      postMain(msgWebViewFailed);
      return;
    }
  }
  // No lock guards this string: it must be written before the post, because the message is what
  // hands it to the main thread.
  loaderDLL = choice.path;
  logln("carregador do navegador:", choice.path);
  postMain(msgStartWebView);
}

void prepareWebView2Failed() { postMain(msgWebViewFailed); }

void startWebView2() {
  if (started) return;
  started = true;
  setTitle("Quillmark");

  // By full path; what the loader itself needs comes from System32 only
  // (its imports are system DLLs), never from the folder it lies in.
  HMODULE lib = LoadLibraryExW(wide(loaderDLL).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) {
    logln("loader:", win32ErrorText(GetLastError()));
    fallbackNow();
    return;
  }
  auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(lib, wv2::kCreateEnvironmentName)));
  if (!create) {
    logln("loader:", std::string(wv2::kCreateEnvironmentName) + " ausente em " + loaderDLL);
    // Nothing from the library is in use yet, so this is the last point where it can be unloaded.
    FreeLibrary(lib);
    fallbackNow();
    return;
  }
  // The library stays loaded for the rest of the run.

  envHandler = ComCallback<HRESULT, ICoreWebView2Environment*>::make(wv2::kEnvironmentCompleted, onEnvironment);
  // Must exist before create is called, because onEnvironment passes it on.
  ctrlHandler = ComCallback<HRESULT, ICoreWebView2Controller*>::make(wv2::kControllerCompleted, onController);

  // This changes the process's own environment, so it has to come before create; later values
  // would miss the environment being made.
  for (const auto& [name, value] : browserEnvironment(envVar))
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());

  std::wstring userData = wide(webviewUserData(app().dataDir));
  // The null folder and null options select the installed runtime with default options. As with
  // the controller, the real result comes later, in onEnvironment.
  HRESULT hr = create(nullptr, userData.c_str(), nullptr, envHandler.get());
  if (FAILED(hr)) {
    logln("CreateEnvironment hr=", hrText(static_cast<std::uint32_t>(hr)));
    fallbackNow();
  }
}

}  // namespace qm
