#include "host/win/seams.h"

#include "common/appstate.h"
#include "common/log.h"
#include "common/messages.h"
#include "host/win/webview2host.h"

namespace qm {

bool applyPendingExe(const std::string&) { return false; }

Handled recWndProc(UINT, WPARAM, LPARAM) { return {}; }

// The navigation and new-window handling comes with the popup windows.
void hookWebView(wv2::ICoreWebView2*, bool) {}

void watchSatellites() {}
void ensureSaleShortcuts() {}
void recAutoPrepare() {}
void setMainIdentity(HWND) {}

}  // namespace qm
