#pragma once
#include <windows.h>

namespace qm {
// Brings hwnd to the foreground even when another program has the focus
// (main thread only). A null handle does nothing.
void forceForeground(HWND hwnd);
}  // namespace qm
