#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "common/fs.h"
#include "common/utf.h"
#include "capture/featureroutes.h"

namespace qm {

std::string desktopFolder() {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &p)) && p) out = narrow(p);
  CoTaskMemFree(p);
  if (!out.empty()) return out;
  wchar_t home[32768];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", home, 32768);
  if (n == 0 || n >= 32768) return "";
  return fs::join(narrow(std::wstring_view(home, n)), "Desktop");
}

}  // namespace qm
