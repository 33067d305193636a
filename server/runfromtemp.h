#pragma once
#include <string_view>

namespace qm {
// Whether the notebook folder lies inside a zip archive or a temporary
// extraction folder (Windows paths; tempDir may be empty).
bool runningFromTemp(std::string_view programDir, std::string_view tempDir);
}  // namespace qm
