#pragma once
// The notification-area icon of the main window: adding and removing it, the
// menu, and adding it again when Explorer restarts.
#include <windows.h>
#include <shellapi.h>

#include "capture/print/tray.h"

namespace qm {

// Main thread only. trayAdd sets app().trayShown once the shell took the
// icon; trayRemove clears it whatever the shell says.
void trayAdd();
void trayRemove();
// Opens the menu at the cursor and carries out the chosen item.
void trayMenu();
// Carries out the menu's item id (0 or an unknown id: nothing).
void trayChoose(unsigned id);
// The messages of the main window that concern the icon: Explorer's
// "TaskbarCreated" (the icon is added again while trayShown is set) and the
// icon's own callback (left click or double click: the main window forward;
// right click: the menu). True when handled.
bool trayMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

// The shell call; tests put a recorder here (null restores Shell_NotifyIconW).
using ShellNotifyFn = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
void setShellNotify(ShellNotifyFn fn);
// A balloon notification from the icon, without an icon of its own and
// without a sound.
void trayBalloon(const std::string& title, const std::string& text);
// The menu's popup handle as trayMenu builds it (the caller destroys it).
HMENU buildTrayMenu(const std::string& hotRegion);

}  // namespace qm
