#pragma once
// The known Local AppData folder, as the former-version import looks for the
// old browser profile there.
#include <string>

namespace qm {

// The per-user Local AppData folder as the shell knows it; "" when unknown.
std::string knownLocalAppData();

}  // namespace qm
