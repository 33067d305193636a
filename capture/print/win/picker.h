#pragma once
// The window picker: the top-level windows a print may target (front to
// back), overlay detection, the real window under an overlay, and the print
// of a picked window. Main thread only.
#include <windows.h>

#include <string>
#include <vector>

#include "capture/png/capimg.h"
#include "capture/print/pickercore.h"

namespace qm {

struct pickWin {
  HWND h = nullptr;
  RECT r{};  // frame rectangle at enumeration time
  std::string title;
};

// The candidates of the last pickEnum, front to back, and the one the snip
// overlay highlights (-1 for none).
extern std::vector<pickWin> pickWins;
extern int pickHover;

// Rebuilds pickWins from the desktop's top-level windows; pickHover = -1.
void pickEnum();

// The first candidate whose rectangle contains the screen point (left and top
// inclusive), -1 for none.
int pickAt(int x, int y);

bool isOverlayWindow(HWND h, int left, int top, int right, int bottom, LONG_PTR exStyle);
// The rectangle covers the monitor nearest its centre (2 pixels of tolerance).
bool coversMonitor(int left, int top, int right, int bottom);

// The window at the point, looking through overlays: the front-most candidate
// containing the point when the direct hit is an overlay, else the direct hit.
HWND realWindowAt(int x, int y);

// Prints candidate i: its own painting, or its rectangle cut from snapshot
// (origin ox, oy) when that fails; the tag menu opens 40 px inside its
// top-left corner.
void pickCapture(int i, const capImg* snapshot, int ox, int oy);

}  // namespace qm
