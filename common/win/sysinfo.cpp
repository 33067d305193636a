#include <windows.h>

#include "common/sysinfo.h"
#include "common/utf.h"

namespace qm {
std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return narrow(std::wstring_view(buf, n));
}
}  // namespace qm
