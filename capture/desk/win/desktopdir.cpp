/*
 * Asks Windows first, because the Desktop can be moved to another place, and builds the path from
 * USERPROFILE only when that gives nothing.
 */
#include <windows.h>
#include <shlobj.h>

#include "capture/desk/featureroutes.h"
#include "common/fs.h"
#include "common/sysinfo.h"
#include "common/win/win32.h"

namespace qm {

std::string desktopFolder() {
  std::string known = knownFolder(FOLDERID_Desktop);
  if (!known.empty()) return known;
  std::string home = envVar("USERPROFILE");
  return home.empty() ? std::string() : fs::join(home, "Desktop");
}

}  // namespace qm
