#pragma once
// What the capture code reaches above it: the host fills these in at start-up
// (host/win/main.cpp), tests with recorders. An empty one answers its neutral
// value. The same mechanism as commonHooks (common/hooks.h).
#include "capture/snipcard.h"

namespace qm {

struct CaptureHooks {
  snipCardOps card;  // the result card's window
};

CaptureHooks& captureHooks();

}  // namespace qm
