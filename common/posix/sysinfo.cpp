#include <unistd.h>

#include "common/sysinfo.h"

namespace qm {
std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}
}  // namespace qm
