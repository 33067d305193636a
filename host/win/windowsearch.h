#pragma once
// The window search behind the window routes: one enumeration of the
// desktop's top-level windows at a time, under enumMu.
#include <windows.h>

#include <string>

namespace qm {

// The first visible top-level window, in z-order, whose title contains mark.
HWND findMarkedWindow(const std::string& mark);
// Makes the window routes use these window calls (start-up, before the server).
void installWindowOps();

}  // namespace qm
