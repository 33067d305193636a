/*
 * Holds the process's one set of capture hooks, built on first use.
 */
#include "capture/snip/hooks.h"

namespace qm {

CaptureHooks& captureHooks() {
  static CaptureHooks h;
  return h;
}

}  // namespace qm
