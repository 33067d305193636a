#pragma once
// The print result card's window: a small topmost tool window at the
// bottom-right of the monitor under the cursor with a web view of the card
// page. Created on the first show, then only hidden and shown again. Main
// thread only, except snipCardWindow.
#include <windows.h>

namespace qm {

// msgSnipCardShow: places the card and shows the newest print (only in the
// web view mode); msgSnipCardHide and the card's WM_CLOSE: hides it.
void snipCardShow();
void snipCardHide();
// The card window, null until it was created (any thread).
HWND snipCardWindow();
// Whether a print may go to the card: the web view runs (any thread).
bool snipCardAvailable();
// Fills captureHooks().card with this window's calls (start-up).
void installSnipCard();

// Destroys the card window and drops its view, for tests that start over.
void snipCardResetForTest();

LRESULT CALLBACK snipCardProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

}  // namespace qm
