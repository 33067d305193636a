#include "host/legacyos.h"

namespace qm {

// The native tree is never shipped and has no shell folders.
std::string knownLocalAppData() { return ""; }

}  // namespace qm
