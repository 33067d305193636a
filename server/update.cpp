#include "server/update.h"

namespace qm {

bool applyPendingExe(const std::string&) { return false; }

}  // namespace qm
