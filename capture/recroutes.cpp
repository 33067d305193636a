#include "capture/recroutes.h"

#include "capture/recprep.h"
#include "capture/recstate.h"
#include "common/messages.h"

namespace qm {

void handleRecState(Call& c) {
  recKeyClaimed().exchange(c.flag("on"));
  jsonOut(c.res, Json{{"ok", true}});
}

void handleRecStart(Call& c) {
  recProgress now = recStatus();
  postMain(msgRecCommand, 3, 0);
  jsonOut(c.res, recProgressJson(now));
}

void handleRecStatus(Call& c) { jsonOut(c.res, recProgressJson(recStatus())); }

void handleRecPrepare(Call& c) {
  // Claimed here, before the task starts, so the answer shows it running.
  recPrepareInBackground();
  jsonOut(c.res, recProgressJson(recStatus()));
}

}  // namespace qm
