#pragma once
// The print configuration turned into input: hotkeys on the main window, the
// low-level mouse hook, and the actions of the bindings. Main thread only,
// except getHotkeyErrors.
#include <windows.h>

#include <vector>

#include "capture/print/bindings.h"

namespace qm {

// Ctrl, Alt, Shift and Win held at this moment (RegisterHotKey bits).
unsigned curMods();

// Reloads the configuration and rebuilds hotkeys, mouse hook, bubble and tray.
void applyPrintConfig();
// Runs the binding at index (ignored when the list has changed since).
void runBinding(size_t index);
// The page's pause: on unregisters every hotkey and silences the mouse hook;
// off re-applies the configuration.
void setPrintPaused(bool on);
bool printPaused();
// Removes the mouse hook and the tray icon (WM_DESTROY of the main window).
void printShutdown();
// Removes the mouse hook alone: first thing on WM_DESTROY, before anything
// there may keep the main thread from pumping (the recorder's end).
void removeMouseHook();

// A copy of the current bindings and whether the mouse hook is installed.
std::vector<binding> currentBindings();
bool mouseHookInstalled();

}  // namespace qm
