#pragma once
// What start-up and the main window call in features that are not built yet.
// Each answers the neutral value (no pending executable, not handled, no
// tray) until its feature lands.
#include <windows.h>

#include <string>

#include "capture/printconfig.h"

namespace qm {

// Swaps in a pending verified executable; true when this process must end.
bool applyPendingExe(const std::string& exePath);

// loadPrintConfig and getPrintCfg are the capture code's own.
using PrintCfgView = printConfig;
void applyPrintConfig();

struct Handled {
  bool handled = false;
  LRESULT result = 0;
};
Handled recWndProc(UINT msg, WPARAM w, LPARAM l);
Handled printWndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
void printShutdown();

void watchSatellites();
void ensureSaleShortcuts();
void recAutoPrepare();
void setMainIdentity(HWND hwnd);
void trayBalloon(const std::string& title, const std::string& text);

}  // namespace qm
