#pragma once
#include <cstdint>

#include "server/http.h"

namespace qm {
// "/api/info": the notebook folder, the engine mode, the computer's name, the version.
void handleInfo(Call& c);
// "/api/closeok": the page has saved; the main window closes the program.
void handleCloseOk(Call& c);
// "/api/app/quit": answers, then after 300 ms sets `quitting` and closes the main window.
void handleAppQuit(Call& c);
// "/api/window/splashdone": the page is ready; leave the splash.
void handleSplashDone(Call& c);
// "/api/window/show": bring the main window forward.
void handleWindowShow(Call& c);
// "/api/print/pause": pause (on=1) or resume the print hotkeys and mouse hook.
void handlePrintPause(Call& c);
// "/api/print/new": a print requested by the page, {"Mode", "Delay"}.
void handlePrintNew(Call& c);
// "/api/print/snip": the cut-out screen in print mode, shortly after.
void handlePrintSnip(Call& c);

// The page's print request as the main window receives it: modes other than
// 2 and 3 become 1, delays outside 0..30 s become 0; the delay in ms.
struct newPrintRequest {
  int mode;
  int delayMs;
};
newPrintRequest clampNewPrint(std::int64_t mode, std::int64_t delaySeconds);
}  // namespace qm
