/*
 * Builds the Desktop path from HOME, empty when HOME is unset or empty.
 */
#include <cstdlib>

#include "common/fs.h"
#include "capture/featureroutes.h"

namespace qm {

std::string desktopFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::join(home, "Desktop") : "";
}

}  // namespace qm
