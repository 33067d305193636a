#pragma once
// The recorder's preparation at start-up. Not built yet: it does nothing.

namespace qm {

// Runs on a background task of its own.
void recAutoPrepare();

}  // namespace qm
