#pragma once
// What the capture feature reaches above it: the host fills these in at
// start-up (host/win/main.cpp), tests with recorders. An empty one answers its
// neutral value. The same mechanism as commonHooks (common/hooks.h). It sits
// in the lowest room that calls it: today only the result card's window.
#include "capture/snip/snipcard.h"

namespace qm {

struct CaptureHooks {
  snipCardOps card;  // the result card's window
};

CaptureHooks& captureHooks();

}  // namespace qm
