#pragma once
// The window search behind the window routes: one enumeration of the
// desktop's top-level windows at a time, under enumMu.
#include <windows.h>

#include <mutex>
#include <string>

namespace qm {

// One window enumeration at a time (the window search and the poker-room scan).
extern std::mutex enumMu;

// The window's title in UTF-8, "" when it has none.
std::string windowTitle(HWND hwnd);
// The first visible top-level window, in z-order, whose title contains mark.
HWND findMarkedWindow(const std::string& mark);
// Makes the window routes use these window calls (start-up, before the server).
void installWindowOps();

}  // namespace qm
