/*
 * Gives every message the same default-constructed Handled, whatever its arguments.
 */
#include "capture/win/recwnd.h"

namespace qm {

Handled recWndProc(UINT, WPARAM, LPARAM) { return {}; }

}  // namespace qm
