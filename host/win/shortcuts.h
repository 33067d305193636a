#pragma once
// The program's one-time shortcut files (host/shortcuts.h) with the system's
// folders.

namespace qm {

// Runs on a background task of its own.
void ensureSaleShortcuts();

}  // namespace qm
