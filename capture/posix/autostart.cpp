#include "capture/autostart.h"

namespace qm {

// The native build has no login start.
bool autostartOn() { return false; }

}  // namespace qm
