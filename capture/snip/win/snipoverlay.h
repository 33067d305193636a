#pragma once
// The snip overlay: a frozen, dimmed picture of the whole virtual screen on
// which the user clicks a window or drags a region to print (or, in record
// mode, a monitor or an area to record). Main thread only.
#include <windows.h>

#include <functional>

namespace qm {

// Opens the overlay; does nothing while it is open or when the screen cannot
// be grabbed.
void startSnipMode(bool recordMode);
// Closes it and frees its drawing surfaces; does nothing while it is closed.
void endSnip();
bool snipActive();
HWND snipWindow();

// Where record mode hands the chosen area: a region (area true) or the point
// of a click, whose whole monitor is recorded (w and h 0). The recorder
// installs it; without one record mode logs the choice and records nothing.
using snipRecordSink = std::function<void(int x, int y, int w, int h, bool area)>;
void setSnipRecordSink(snipRecordSink sink);

LRESULT CALLBACK snipProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

}  // namespace qm
