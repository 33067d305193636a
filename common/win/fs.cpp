#include <windows.h>

#include "common/fs.h"
#include "common/utf.h"
#include "common/win/handle.h"

namespace qm::fs {

namespace {
std::string lastError() { return win32ErrorText(GetLastError()); }
}  // namespace

char separator() { return '\\'; }

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isDir(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

Status makeDirs(const std::string& path) {
  if (path.empty() || isDir(path)) return {};
  std::string parent = dirName(path);
  // Stop at a drive root ("C:") or an empty parent.
  if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':')) {
    if (auto r = makeDirs(parent); !r) return r;
  }
  if (!CreateDirectoryW(wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return fail(lastError());
  return {};
}

Result<std::string> readFile(const std::string& path) {
  AutoHandle h(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(lastError());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return fail(lastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Status writeFile(const std::string& path, std::string_view data, unsigned) {
  AutoHandle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(lastError());
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h.get(), data.data() + off, chunk, &n, nullptr)) return fail(lastError());
    off += n;
  }
  if (!CloseHandle(h.release())) return fail(lastError());
  return {};
}

Status moveReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return fail(lastError());
  return {};
}

Status remove(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return fail(lastError());
  return {};
}

Status appendFile(const std::string& path, std::string_view data, unsigned) {
  AutoHandle h(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(lastError());
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h.get(), data.data() + off, chunk, &n, nullptr)) return fail(lastError());
    off += n;
  }
  return {};
}

}  // namespace qm::fs
