/*
 * Host name and environment variables as narrow strings, empty on failure.
 */
#include <windows.h>

#include <vector>

#include "common/sysinfo.h"
#include "common/utf.h"

namespace qm {
std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return narrow(std::wstring_view(buf, n));
}

std::string envVar(const char* name) {
  std::wstring w = wide(name);
  // The size asked for includes the terminator, the second result does not: "abc" gives 4, then 3.
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::vector<wchar_t> buf(n);
  n = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  return narrow(std::wstring_view(buf.data(), n));
}
}  // namespace qm
