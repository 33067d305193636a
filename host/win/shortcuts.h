#pragma once
// The program's shortcut files. Not built yet: none are written.

namespace qm {

// Runs on a background task of its own.
void ensureSaleShortcuts();

}  // namespace qm
