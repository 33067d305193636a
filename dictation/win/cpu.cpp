// The processor-feature query, bound at run time from kernel32.
#include "dictation/cpu.h"

#include "common/win/win32.h"

namespace qm {

std::string vozCPU() {
  using Fn = BOOL(WINAPI*)(DWORD);
  static Fn fn = probe<Fn>(L"kernel32.dll", "IsProcessorFeaturePresent");
  FeatureQuery q;
  if (fn) q = [](unsigned f) { return fn(f) != FALSE; };
  return vozCPUFrom(q);
}

}  // namespace qm
