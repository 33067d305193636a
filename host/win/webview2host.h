#pragma once
// The main window's web view: loader, the run's one environment, the main
// view. Everything here is main-thread only except prepareWebView2.
#include "host/win/comcallback.h"
#include "host/win/webview2.h"

namespace qm {

// Background task started once by start-up: finds or fetches the loader,
// then asks the main thread to start the view (msgStartWebView) or to fall
// back to the browser (msgWebViewFailed).
void prepareWebView2();
// The preparation's road when it ended by an exception: the browser fallback
// (msgWebViewFailed), as for any other failure on the way to the view.
void prepareWebView2Failed();
// Main thread, on msgStartWebView.
void startWebView2();

// The run's environment, null until it was created. Popups and the result
// card create their controllers from it.
wv2::ICoreWebView2Environment* webviewEnv();
// The main view and its controller, null before the view exists and after
// the final close.
wv2::ICoreWebView2* mainWebView();
wv2::ICoreWebView2Controller* mainWebViewController();

// Password autosave and general autofill off, when the settings object
// answers ICoreWebView2Settings4; nothing otherwise.
void secureSettings(wv2::ICoreWebView2Settings* settings);
// Every view's settings: status bar and developer tools off, then
// secureSettings. A view without a settings object keeps the defaults.
void applyViewSettings(wv2::ICoreWebView2* view);

// Tests only: forget the view and the environment so that startWebView2 may
// run again, and call fallback where the host would start the browser
// fallback at once (a null fallback restores the real one).
void webview2ResetForTest(void (*fallback)());

// Installs the navigation and new-window handling on a view (the main view
// with popup false). Provided by the popup windows' code.
void hookWebView(wv2::ICoreWebView2* view, bool popup);

}  // namespace qm
