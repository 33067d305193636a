#pragma once
// The main window "QuillmarkWnd": splash, placement, close to tray and the
// close handshake, and the main thread's message loop.
#include <windows.h>

#include "host/mainwindow_core.h"

namespace qm {

inline constexpr const wchar_t* kMainClass = L"QuillmarkWnd";

// Registers the class and creates, shows (as the splash) or hides the window.
HWND createWindow(bool startHidden);
// Runs until the quit message; returns its exit code.
int messageLoop();
HWND mainWindow();
MainWindowCore& mainCore();
LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

// The main view's controller, set by the web view host; closed at the final close.
void setMainController(void* controller, void (*close)(void*), void (*fit)(void*, const RECT&),
                       void (*focus)(void*));
void resizeWebView();

}  // namespace qm
