/*
 * Turns page requests into messages for the main window, or into a short JSON description of the
 * program. Apart from the information and quit routes, the handlers post first and then answer ok,
 * so the answer carries no result from the window.
 */
#include "server/nativeroutes.h"

#include <chrono>
#include <thread>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/messages.h"
#include "common/sysinfo.h"
#include "common/thread.h"

namespace qm {

namespace {
void postAndOk(Call& c, unsigned msg) {
  postMain(msg);
  jsonOut(c.res, Json{{"ok", true}});
}
}  // namespace

void handleInfo(Call& c) {
  const AppState& a = app();
  jsonOut(c.res, Json{{"folder", fs::baseName(a.programDir)},
                      {"mode", a.engineModeText()},
                      {"native", true},
                      {"pc", hostName()},
                      {"root", a.programDir},
                      {"version", kVersion}});
}

void handleCloseOk(Call& c) { postAndOk(c, msgCloseOk); }

void handleSplashDone(Call& c) { postAndOk(c, msgSplashDone); }

void handleWindowShow(Call& c) { postAndOk(c, msgShowMain); }

void handleAppQuit(Call& c) {
  jsonOut(c.res, Json{{"ok", true}});
  // httplib sends the answer only after the handler returns, so the wait runs on its own thread.
  // The flag is set before the close message is posted, so the window finds it set.
  startDetached([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app().quitting = true;
    postMain(kWmClose);
  });
}

void handlePrintPause(Call& c) {
  postMain(msgPrintPause, c.flag("on") ? 1 : 0);
  jsonOut(c.res, Json{{"ok", true}});
}

newPrintRequest clampNewPrint(std::int64_t mode, std::int64_t delaySeconds) {
  // Checking the range in 64 bits first keeps the product within int: 30 gives 30000 ms, 31 gives
  // 0.
  if (delaySeconds < 0 || delaySeconds > 30) delaySeconds = 0;
  if (mode != 2 && mode != 3) mode = 1;
  return {static_cast<int>(mode), static_cast<int>(delaySeconds * 1000)};
}

void handlePrintNew(Call& c) {
  Json body = jsonObjectLenient(c.body(SIZE_MAX));
  newPrintRequest r = clampNewPrint(jsonInt(body, "Mode"), jsonInt(body, "Delay"));
  postMain(msgNewPrint, static_cast<std::uintptr_t>(r.mode), r.delayMs);
  jsonOut(c.res, Json{{"ok", true}});
}

void handlePrintSnip(Call& c) {
  postMain(msgPrintSnip);
  jsonOut(c.res, Json{{"ok", true}});
}

}  // namespace qm
