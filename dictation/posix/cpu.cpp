// The native tree has no processor-feature query: the portable worker build.
#include "dictation/cpu.h"

namespace qm {

std::string vozCPU() { return vozCPUFrom(nullptr); }

}  // namespace qm
