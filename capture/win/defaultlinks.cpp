#include "capture/win/defaultlinks.h"

#include "capture/bubble/win/bubble.h"
#include "capture/desk/clipboard.h"
#include "capture/print/grabcore.h"
#include "capture/desk/pccopy.h"
#include "capture/print/printpng.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/tray.h"
#include "capture/recorder/recorder.h"
#include "capture/recorder/win/recwnd.h"
#include "capture/snip/hooks.h"
#include "capture/snip/snipcard.h"
#include "capture/snip/win/snipoverlay.h"
#include "common/messages.h"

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
  l.cardReady = [] {
    auto available = captureHooks().card.available;
    return available && available();
  };
  l.toCard = [](const printRec& rec) {
    (void)snipPut(rec);
    postMain(msgSnipCardShow);
  };
  l.recHotkey = recHotkey;
  l.recRunning = recIsRunning;
  recInstall();
  return l;
}

void installCaptureLinks() { links() = defaultLinks(); }

}  // namespace qm
