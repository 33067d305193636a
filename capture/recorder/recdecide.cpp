/*
 * Maps the record key and the recorder's window messages to actions without reading or changing
 * any state, so the caller supplies the flags and carries out the result.
 */
#include "capture/recorder/recdecide.h"

#include "common/messages.h"

namespace qm {

namespace {
constexpr unsigned kWmDestroy = 0x0002, kWmTimer = 0x0113;
}

// The order of the tests is the priority: a claimed key beats a running recording, and stopping
// beats closing the snip. downloading counts only when nothing else applied, so ready and
// downloading together still give openSnip.
recKeyAct recKeyDecide(bool claimed, bool running, bool snipOpen, bool ready, bool downloading) {
  if (claimed) return recKeyAct::sendRecord;
  if (running) return recKeyAct::stop;
  if (snipOpen) return recKeyAct::closeSnip;
  if (ready) return recKeyAct::openSnip;
  return downloading ? recKeyAct::prepareBusy : recKeyAct::prepare;
}

recMsgAct recMsgDecide(unsigned msg, std::uintptr_t w) {
  switch (msg) {
    case kWmTimer: return w == timerRecordToggle ? recMsgAct::toggle : recMsgAct::none;
    case kWmDestroy: return recMsgAct::destroy;
    case msgRecCommand:
      if (w == 1) return recMsgAct::openSnip;
      if (w == 2) return recMsgAct::stop;
      if (w == 3) return recMsgAct::pageToggle;
      return recMsgAct::none;
    case msgRecFinished: return recMsgAct::finished;
    case msgBubbleShow: return recMsgAct::bubbleShow;
    case msgBubbleCapture: return recMsgAct::bubbleCap;
    default: return recMsgAct::none;
  }
}

bool recPageMinimize(bool edge, bool visible) { return !edge && visible; }

}  // namespace qm
