#pragma once

namespace qm {
// Shows the page in Edge or Chrome in app mode when the web view cannot
// start; main thread; only the first call of a run does anything.
void startEdgeFallback();
}  // namespace qm
