/*
 * Holds the shared call table and popup flag, created on first use.
 */
#include "capture/print/win/links.h"

namespace qm {

captureLinks& links() {
  static captureLinks l;
  return l;
}

bool& popupMenuOpen() {
  static bool open = false;
  return open;
}

}  // namespace qm
