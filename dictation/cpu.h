#pragma once
// Which build of the speech worker suits this processor, and how many
// processors there are.
#include <functional>
#include <string>

namespace qm {

// Asks the processor-feature query for one feature number; empty when the
// query itself is missing.
using FeatureQuery = std::function<bool(unsigned feature)>;

// "avx2" when the query exists and reports both AVX (39) and AVX2 (40),
// otherwise "base".
std::string vozCPUFrom(const FeatureQuery& present);
// The same with the system's query (IsProcessorFeaturePresent).
std::string vozCPU();

// Logical processors of this computer (at least 1).
unsigned logicalProcessors();

}  // namespace qm
