/*
 * Reads the host name and environment variables, turning failure or absence into an empty string.
 */
#include <unistd.h>

#include <cstdlib>

#include "common/sysinfo.h"

namespace qm {
std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace qm
