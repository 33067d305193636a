#pragma once
// The recorder on the main thread: the record key's action, the area chosen
// in the snip overlay, and the recorder's messages of the main window, which
// are offered here before anything else.
#include <windows.h>

#include <string>

#include "capture/print/win/printwnd.h"

namespace qm {

Handled recWndProc(UINT msg, WPARAM w, LPARAM l);

// The record key (the "record" binding, timer 9).
void recHotkey();
// The record-mode snip overlay's choice: an area, or (whole) the monitor
// under the point.
void recFromSnip(int x, int y, int w, int h, bool whole, const std::string& title, const std::string& program);

// Hands the recorder its window work (overlay, bubble, beep) and the snip
// overlay its record sink. Called once when the capture links are made.
void recInstall();

}  // namespace qm
