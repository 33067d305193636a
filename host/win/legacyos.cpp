#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/fs.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "host/legacyos.h"

namespace qm {

namespace {
// 100 ns ticks since 1601 to milliseconds since 1970.
std::int64_t unixMillis(const FILETIME& ft) {
  std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000;
}
}  // namespace

std::string knownLocalAppData() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path) out = narrow(path);
  CoTaskMemFree(path);
  return out;
}

Result<std::vector<TimedEntry>> listDirTimes(const std::string& path) {
  DWORD attr = GetFileAttributesW(wide(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return fail(win32ErrorText(GetLastError()));
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return fail(win32ErrorText(ERROR_DIRECTORY));
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(wide(fs::join(path, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              0);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<TimedEntry>{};
    return fail(win32ErrorText(GetLastError()));
  }
  std::vector<TimedEntry> out;
  do {
    std::string name = narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    TimedEntry e;
    e.name = std::move(name);
    // A junction or folder link is reported as an entry of its own, never
    // entered: a link back up the tree would make the walk endless.
    e.dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    e.mtimeMs = unixMillis(fd.ftLastWriteTime);
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

}  // namespace qm
