#pragma once
#include "host/startup.h"

namespace qm {
// True when this process is the only instance (the mutex stays held until
// the process ends). Otherwise the running instance has been asked to show
// itself or to open a Memotab notepad, and this process must end.
bool claimSingleInstance(const StartFlags& flags);
}  // namespace qm
