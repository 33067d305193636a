#include "capture/win/links.h"

#include "capture/clipboard.h"
#include "capture/grabcore.h"
#include "capture/hooks.h"
#include "capture/pccopy.h"
#include "capture/recorder.h"
#include "capture/printpng.h"
#include "capture/win/bubble.h"
#include "capture/win/grab.h"
#include "capture/win/recwnd.h"
#include "capture/win/snipoverlay.h"
#include "capture/win/tray.h"

namespace qm {

captureLinks defaultLinks() {
  captureLinks l;
  l.captureWindowAt = captureWindowAt;
  l.captureMonitorAt = captureMonitorAt;
  l.clickTargetAllowed = clickTargetAllowed;
  l.mostlyBlack = mostlyBlack;
  l.noteProtected = noteProtected;
  l.startSnipMode = startSnipMode;
  l.snipCardShow = [] {
    if (auto show = captureHooks().card.show) show();
  };
  l.snipCardHide = [] {
    if (auto hide = captureHooks().card.hide) hide();
  };
  l.bubbleSync = bubbleSync;
  l.bubbleUnder = bubbleUnder;
  l.bubbleWindow = bubbleWindow;
  l.bubbleRecChanged = bubbleRecChanged;
  l.bubSetShowCap = bubSetShowCap;
  l.bubbleShowHere = bubbleShowHere;
  l.trayAdd = trayAdd;
  l.trayRemove = trayRemove;
  l.writePrintPNG = [](const capImg& img, const LocalTime& t) -> Result<pngFile> {
    Result<printFile> f = writePrintPNG(img, t);
    if (!f) return fail(f.error());
    return pngFile{f->rel, f->full};
  };
  l.copyToClipboard = [](const capImg& img) { (void)copyToClipboard(img); };
  l.copyToPC = copyToPC;
  l.recHotkey = recHotkey;
  l.recRunning = recIsRunning;
  recInstall();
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
