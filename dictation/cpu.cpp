/*
 * Picks the speech worker's build from the feature answers it is given, and counts logical
 * processors, taking an unknown count as one.
 */
#include "dictation/cpu.h"

#include <thread>

namespace qm {

std::string vozCPUFrom(const FeatureQuery& present) {
  constexpr unsigned avx = 39, avx2 = 40;  // PF_AVX_INSTRUCTIONS_AVAILABLE, PF_AVX2_...
  if (present && present(avx) && present(avx2)) return "avx2";
  return "base";
}

unsigned logicalProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace qm
