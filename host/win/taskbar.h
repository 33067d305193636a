#pragma once
// Taskbar identities of the program's windows and the grouping of satellite
// windows (host/taskbar_core.h holds the portable half).
#include <windows.h>
#include <propsys.h>

#include <string>
#include <vector>

#include "host/taskbar_core.h"

namespace qm {

// Runs on a background task of its own, for the rest of the run.
void watchSatellites();
// The main window's identity; a notepad's (kept out of the watcher's reach).
void setMainIdentity(HWND hwnd);
void setMemotabIdentity(HWND hwnd);
// Sets only the ID property; true when it was set.
bool setWindowAppID(HWND hwnd, const std::string& id);
// The app-window style and a taskbar button. Main thread.
void ensureTaskbarButton(HWND hwnd);

// One scan of the watcher: groups the satellites it has not grouped yet.
void satelliteScan(SatelliteBook& book);
// Groups one satellite window (a Memotab window is left alone).
void fixSatellite(HWND hwnd);
// Writes the properties into a window's store, in order, and commits.
void writeIdentity(IPropertyStore* store, const std::vector<identityProp>& props);

}  // namespace qm
