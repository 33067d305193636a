/*
 * Gives neutral answers: applyPendingExe returns false, recWndProc a default result that lets
 * wndProc go on, and the remaining functions do nothing.
 */
#include "host/win/seams.h"

#include "common/appstate.h"
#include "common/log.h"
#include "common/messages.h"

namespace qm {

bool applyPendingExe(const std::string&) { return false; }

Handled recWndProc(UINT, WPARAM, LPARAM) { return {}; }

void watchSatellites() {}
void ensureSaleShortcuts() {}
void recAutoPrepare() {}
void setMainIdentity(HWND) {}
void setWindowAppID(HWND, const std::string&) {}
void setMemotabIdentity(HWND) {}
void ensureTaskbarButton(HWND) {}

}  // namespace qm
