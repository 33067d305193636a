#pragma once
// Where this program runs from, for the repair: the running executable's
// full path and the system's temporary folder ("" when unknown).
#include <string>

namespace qm {

std::string runningExePath();
std::string systemTempDir();

}  // namespace qm
