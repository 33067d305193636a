#include "dictation/session.h"

namespace qm {

bool vozBusy() { return false; }

}  // namespace qm
