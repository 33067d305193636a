#pragma once
// Name resolution for the fetch proxy: every address a name resolves to.
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qm {

// Addresses of 4 or 16 bytes; an error when the name does not resolve.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;
// The system's resolver.
Result<std::vector<std::string>> systemResolve(const std::string& host);

}  // namespace qm
