#pragma once
// Popup and notepad windows ("QuillmarkJanela"): every window.open of a page
// becomes a native window of the program hosting a view of its own, and
// every view's navigations stay inside or go to the default programs.
// Main thread only.
#include <windows.h>

#include <string>

#include "host/popups_core.h"
#include "host/win/webview2.h"
#include "common/win/win32.h"

namespace qm {

inline constexpr const wchar_t* kPopClass = L"QuillmarkJanela";

// hookWebView (host/win/webview2host.h) is defined here.

// The program is closing: every popup with a page runs its save and closes
// within 450 ms. True when there was at least one.
bool flushPopups();
// The session may end: every popup with a page runs its save and stays open.
// True when there was at least one.
bool savePopups();
// The records, for tests.
PopupsCore& popups();
// Where openOutside hands an address (the shell; tests record instead).
void setOutsideOpenerForTest(void (*open)(const std::string&));
// With false, hookWebView installs nothing (tests that play the handlers).
void setHookingForTest(bool on);
// What registers the popup class (null: the real registration). The class
// is unregistered first when no window of it is left, so that the next
// popup registers it again through reg.
void setPopClassRegistrarForTest(bool (*reg)(const wndClassRec&));
LRESULT CALLBACK popProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

}  // namespace qm
