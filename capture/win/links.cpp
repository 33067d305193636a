#include "capture/win/links.h"

#include "capture/grabcore.h"
#include "capture/win/grab.h"

namespace qm {

captureLinks defaultLinks() {
  captureLinks l;
  l.captureWindowAt = captureWindowAt;
  l.captureMonitorAt = captureMonitorAt;
  l.clickTargetAllowed = clickTargetAllowed;
  l.mostlyBlack = mostlyBlack;
  l.noteProtected = noteProtected;
  return l;
}

captureLinks& links() {
  static captureLinks l = defaultLinks();
  return l;
}

bool& popupMenuOpen() {
  static bool open = false;
  return open;
}

}  // namespace qm
