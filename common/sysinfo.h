#pragma once
#include <string>

namespace qm {
// The computer's host name; "" when it cannot be read.
std::string hostName();
// An environment variable's value; "" when it is unset.
std::string envVar(const char* name);
}  // namespace qm
