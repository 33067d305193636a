#pragma once
// Signed updates: the verified program waiting beside the running one.
// Not built yet: nothing is ever pending.
#include <string>

namespace qm {

// Swaps in a pending verified executable; true when this process must end.
bool applyPendingExe(const std::string& exePath);

}  // namespace qm
