#include "host/win/shortcuts.h"

namespace qm {

void ensureSaleShortcuts() {}

}  // namespace qm
