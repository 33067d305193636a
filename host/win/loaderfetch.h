#pragma once
#include <string>

#include "common/result.h"

namespace qm {
// Fetches the loader from the package gallery into path, accepted only when
// its Authenticode signature names the runtime's publisher.
Status fetchLoader(const std::string& path);
}  // namespace qm
