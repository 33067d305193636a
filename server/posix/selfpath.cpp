/*
 * Reads the executable's path from /proc and the temporary folder from the environment.
 */
#include <unistd.h>

#include <vector>

#include "common/sysinfo.h"
#include "server/selfpath.h"

namespace qm {

std::string runningExePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink writes no closing NUL, so n alone bounds the text.
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

std::string systemTempDir() {
  std::string t = envVar("TMPDIR");
  return t.empty() ? "/tmp/" : t;
}

}  // namespace qm
