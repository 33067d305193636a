#include "server/nativeroutes.h"

#include <chrono>
#include <thread>

#include "common/appstate.h"
#include "common/messages.h"

namespace qm {

namespace {
void postAndOk(Call& c, unsigned msg) {
  postMain(msg);
  jsonOut(c.res, Json{{"ok", true}});
}
}  // namespace

void handleCloseOk(Call& c) { postAndOk(c, msgCloseOk); }

void handleSplashDone(Call& c) { postAndOk(c, msgSplashDone); }

void handleWindowShow(Call& c) { postAndOk(c, msgShowMain); }

void handleAppQuit(Call& c) {
  jsonOut(c.res, Json{{"ok", true}});
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app().quitting = true;
    postMain(kWmClose);
  }).detach();
}

}  // namespace qm
