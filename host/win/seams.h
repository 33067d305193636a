#pragma once
// What start-up and the main window call in features that are not built yet.
// Each answers the neutral value (no pending executable, not handled, no
// tray) until its feature lands.
#include <windows.h>

#include <string>

#include "capture/printconfig.h"
#include "capture/win/hotkeys.h"
#include "capture/win/printwnd.h"

namespace qm {

// Swaps in a pending verified executable; true when this process must end.
bool applyPendingExe(const std::string& exePath);

// loadPrintConfig, getPrintCfg, applyPrintConfig, printWndProc and
// printShutdown are the capture code's own.
using PrintCfgView = printConfig;

Handled recWndProc(UINT msg, WPARAM w, LPARAM l);

void watchSatellites();
void ensureSaleShortcuts();
void recAutoPrepare();
void setMainIdentity(HWND hwnd);
// Taskbar identity of a popup, a notepad's, and a taskbar button for a window.
void setWindowAppID(HWND hwnd, const std::string& id);
void setMemotabIdentity(HWND hwnd);
void ensureTaskbarButton(HWND hwnd);
void trayBalloon(const std::string& title, const std::string& text);

}  // namespace qm
