#pragma once
// The desktop's top-level windows as every subsystem reads them: their
// titles, and the one lock that keeps window enumerations one at a time.
#include <windows.h>

#include <mutex>
#include <string>

namespace qm {

// One enumeration of the top-level windows at a time (the window search and
// the poker-room scan).
extern std::mutex enumMu;

// The window's title in UTF-8, "" when it has none.
std::string windowTitle(HWND hwnd);

}  // namespace qm
