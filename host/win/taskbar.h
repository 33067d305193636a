#pragma once
// Taskbar identities of the program's windows and the grouping of satellite
// windows. Not built yet: every call leaves the window as Windows made it.
#include <windows.h>

#include <string>

namespace qm {

// Runs on a background task of its own.
void watchSatellites();
void setMainIdentity(HWND hwnd);
// Taskbar identity of a popup, a notepad's, and a taskbar button for a window.
void setWindowAppID(HWND hwnd, const std::string& id);
void setMemotabIdentity(HWND hwnd);
void ensureTaskbarButton(HWND hwnd);

}  // namespace qm
