#pragma once
// The recorder's messages of the main window. Not built yet: it handles none.
#include <windows.h>

#include "capture/win/printwnd.h"

namespace qm {

Handled recWndProc(UINT msg, WPARAM w, LPARAM l);

}  // namespace qm
