/*
 * Finds the running executable's path and the temporary folder, as UTF-8; an empty string means
 * failure.
 */
#include <windows.h>

#include <vector>

#include "common/utf.h"
#include "server/selfpath.h"

namespace qm {

std::string runningExePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    // A length equal to the buffer size means the path was cut, so the buffer doubles.
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string systemTempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // A value above MAX_PATH is a needed size, not a length.
  return n && n <= MAX_PATH ? narrow(std::wstring_view(buf, n)) : std::string();
}

}  // namespace qm
