/*
 * Holds the program-wide dictation log switch, created off on first use.
 */
#include "dictation/vozlog.h"

namespace qm {

std::atomic<bool>& vozLogFlag() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace qm
