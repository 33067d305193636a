/*
 * Works out from plain flags whether to ask for a tag and which steps a save takes.
 */
#include "capture/print/savedecision.h"

namespace qm {

bool askForTag(const askInputs& in) {
  bool ask = in.askTag;
  if (in.drawArmed || in.snipCard)
    ask = false;
  else if (in.shiftHeld && !in.shiftInTrigger)
    ask = !ask;
  if (in.preset) ask = false;
  return ask;
}

savePlan planSave(const saveInputs& in) {
  bool wantCard = !in.direct && (in.drawArmed || in.snipCard);
  // The card path copies to the clipboard whatever the setting says.
  if (wantCard && in.webview2 && in.haveEnv) return {true, true, false, true};
  return {false, in.clipboard || in.direct, in.drawArmed, in.drawArmed};
}

}  // namespace qm
