/*
 * Connects the routes to the real functions of the platform being built. The clock and the
 * launcher are not set here, so they keep their defaults: localNow, and null, which the routes
 * read as the system launcher.
 */
#include "capture/desk/autostart.h"
#include "capture/desk/clipboard.h"
#include "capture/desk/featureroutes.h"
#include "capture/desk/pickfolder.h"

namespace qm {

FeatureDeps systemFeatureDeps(const std::string& root) {
  FeatureDeps d;
  d.root = root;
  d.desktopDir = desktopFolder;
  d.copyText = [](std::string_view t) { return copyText(t); };
  d.copyPNG = [](std::string_view png) { return copyPNGToClipboard(png); };
  d.copyFiles = [](const std::vector<std::string>& p) { return copyFiles(p); };
  d.pickFolder = pickFolder;
  d.setAutostart = setAutostart;
  d.autostartOn = autostartOn;
  return d;
}

}  // namespace qm
