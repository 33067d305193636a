/*
 * Joins HOME with "Desktop" without checking that the folder exists.
 */
#include <cstdlib>

#include "capture/desk/featureroutes.h"
#include "common/fs.h"

namespace qm {

std::string desktopFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::join(home, "Desktop") : "";
}

}  // namespace qm
