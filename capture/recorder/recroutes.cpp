#include "capture/recorder/recroutes.h"

#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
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
  // Claimed and read here, before the task starts: the answer shows the
  // preparation this call began, however fast it ends.
  bool began = recPrepareBegin();
  recProgress now = recStatus();
  if (began) recTask(recPrepareRest, "gravador:");
  jsonOut(c.res, recProgressJson(now));
}

}  // namespace qm
