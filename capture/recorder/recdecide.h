#pragma once
// What the record key and the recorder's window messages do, as decisions
// apart from the windows they act on (capture/recorder/win/recwnd.cpp carries them out).
#include <cstdint>

namespace qm {

enum class recKeyAct {
  sendRecord,    // the page holds the key: event "record" only
  stop,          // recording: stop it
  closeSnip,     // the snip overlay is open: close it
  openSnip,      // ready: snip overlay in record mode
  prepare,       // not ready: remember the key and prepare
  prepareBusy,   // the same while a preparation runs: also the progress balloon
};
recKeyAct recKeyDecide(bool claimed, bool running, bool snipOpen, bool ready, bool downloading);

enum class recMsgAct {
  none,        // not the recorder's
  toggle,      // timer 9: stop it, then the record key's action
  openSnip,    // msgRecCommand 1: preparation done after the key
  stop,        // msgRecCommand 2: the hour is up
  pageToggle,  // msgRecCommand 3: the page's start or stop
  finished,    // msgRecFinished: overlay off, bubble redrawn
  bubbleShow,  // msgBubbleShow
  bubbleCap,   // msgBubbleCapture
  destroy,     // WM_DESTROY: finish a running recording (not consumed)
};
recMsgAct recMsgDecide(unsigned msg, std::uintptr_t w);

// msgRecCommand 3 while idle: minimise the notebook first? Only a visible
// window outside the browser fallback.
bool recPageMinimize(bool edge, bool visible);

}  // namespace qm
