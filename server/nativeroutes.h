#pragma once
#include "server/http.h"

namespace qm {
// "/api/closeok": the page has saved; the main window closes the program.
void handleCloseOk(Call& c);
// "/api/app/quit": answers, then after 300 ms sets `quitting` and closes the main window.
void handleAppQuit(Call& c);
// "/api/window/splashdone": the page is ready; leave the splash.
void handleSplashDone(Call& c);
// "/api/window/show": bring the main window forward.
void handleWindowShow(Call& c);
}  // namespace qm
