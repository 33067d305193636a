#pragma once
#include <string>

namespace qm {
// The computer's host name; "" when it cannot be read.
std::string hostName();
}  // namespace qm
