/*
 * File system calls over the wide Win32 API: paths are converted with wide() on the way in, and
 * names come back through narrow(). Whole-file helpers share writeAll and report the system's
 * error text, while InFile keeps a handle open for reads at given offsets. writeFileDurable and
 * replaceFile can be used in turn, to get new contents onto the disk under one name and then move
 * them over another.
 */
#include <windows.h>

#include <chrono>
#include <thread>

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

// Creates the missing parents first, by recursion, then the folder itself. An empty path or an
// existing folder is success.
Status makeDirs(const std::string& path) {
  if (path.empty() || isDir(path)) return {};
  std::string parent = dirName(path);
  // Stop at a drive root ("C:") or an empty parent.
  if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':')) {
    if (auto r = makeDirs(parent); !r) return r;
  }
  // Another thread or process may create the folder after the isDir check, so finding it there is
  // no error.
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
    // A successful read of 0 bytes is the end of the file. The size is not asked for beforehand,
    // so a file that grows meanwhile is read to its new end.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

namespace {
// Writes all of data to h, in pieces WriteFile can take.
Status writeAll(HANDLE h, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + off, chunk, &n, nullptr)) return fail(lastError());
    off += n;
  }
  return {};
}
}  // namespace

Status writeFile(const std::string& path, std::string_view data, unsigned) {
  AutoHandle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(lastError());
  if (auto w = writeAll(h.get(), data); !w) return w;
  // Closed by hand because the destructor of AutoHandle drops the result of CloseHandle; release()
  // keeps it from closing the handle twice.
  if (!CloseHandle(h.release())) return fail(lastError());
  return {};
}

// Creates the file if the name is free: true when written, false when something already has the
// name, an error otherwise. CREATE_NEW tests and creates in one step, so of two callers racing for
// a name one gets true.
Result<bool> createNew(const std::string& path, std::string_view data, unsigned) {
  std::wstring w = wide(path);
  AutoHandle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!h) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return false;
    return fail(win32ErrorText(e));
  }
  Status st = writeAll(h.get(), data);
  // Close in any case, but keep the first error: a failed write is not overwritten by a failed
  // close.
  if (!CloseHandle(h.release()) && st) st = fail(lastError());
  if (!st) {
    // Take the partial file away, or the next call would find the name in use. The handle must be
    // closed by now, since it was opened without delete sharing.
    DeleteFileW(w.c_str());
    return fail(st.error());
  }
  return true;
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
  // FILE_APPEND_DATA without general write access makes the system put each write at the current
  // end of the file, so no seek is needed.
  AutoHandle h(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(lastError());
  if (auto w = writeAll(h.get(), data); !w) return w;
  return {};
}

namespace {
// FILETIME (100 ns since 1601) to Unix milliseconds and seconds.
std::int64_t unixMillis(FILETIME ft) {
  // The epoch offset is in the same 100 ns ticks: 116444736015000000 leaves 15000000, which is
  // 1500 ms, and unixSeconds cuts that to 1.
  std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000;
}
std::int64_t unixSeconds(FILETIME ft) { return unixMillis(ft) / 1000; }

// The high half counts units of 4 GiB: high 1 and low 5 give 4294967301.
std::uint64_t sizeOf(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// A name Windows cannot accept counts as not found too, as no file can have it.
bool isNotFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME; }

}  // namespace

Result<FileInfo> stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) return fail(lastError());
  FileInfo fi;
  fi.dir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Folders report size 0, here and in listDir.
  fi.size = fi.dir ? 0 : sizeOf(a.nFileSizeHigh, a.nFileSizeLow);
  fi.mtime = unixSeconds(a.ftLastWriteTime);
  return fi;
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  // A plain file is no folder to list (FindFirstFile would list the file itself).
  DWORD attr = GetFileAttributesW(wide(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return fail(lastError());
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return fail(win32ErrorText(ERROR_DIRECTORY));
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(wide(join(path, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    // Nothing matched, not even "." and "..": an empty list, not an error.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
    return fail(lastError());
  }
  std::vector<DirEntry> out;
  do {
    std::string name = narrow(fd.cFileName);
    // In a do-while, continue jumps to the condition, so FindNextFileW still moves on to the next
    // entry.
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::move(name);
    e.dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Set for any reparse point, such as a symbolic link or a junction. A junction to a folder has
    // both dir and link set.
    e.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    e.size = e.dir ? 0 : sizeOf(fd.nFileSizeHigh, fd.nFileSizeLow);
    e.mtimeMs = unixMillis(fd.ftLastWriteTime);
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// Opens a file for readAt and tells a missing file, a folder and other failures apart. The
// attributes are checked first because CreateFileW, as called here, refuses a folder with a plain
// access error.
std::expected<InFile, FileError> InFile::open(const std::string& path) {
  std::wstring w = wide(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    return std::unexpected(FileError{isNotFound(e) ? OpenFail::notFound : OpenFail::other, win32ErrorText(e)});
  }
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(FileError{OpenFail::isDir, "é uma pasta"});
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // The file can vanish between the attribute check and the open, so the code is sorted again
    // here.
    return std::unexpected(FileError{isNotFound(e) ? OpenFail::notFound : OpenFail::other, win32ErrorText(e)});
  }
  InFile f;
  f.h_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION bi;
  // Size and time are asked of the handle, not the path, so they describe the file that was opened
  // even if another has since taken its name.
  if (!GetFileInformationByHandle(h, &bi)) return std::unexpected(FileError{OpenFail::other, lastError()});
  f.info_.size = sizeOf(bi.nFileSizeHigh, bi.nFileSizeLow);
  f.info_.mtime = unixSeconds(bi.ftLastWriteTime);
  return f;
}

void InFile::close() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
}

// Reads at an offset without relying on a file position kept between calls. May return less than
// n; 0 for a nonzero n means the offset is at or past the end.
Result<size_t> InFile::readAt(std::uint64_t offset, char* buf, size_t n) const {
  OVERLAPPED ov{};
  // The offset is split into two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(h_), buf, want, &got, &ov)) {
    // With an OVERLAPPED given, reading past the end fails with this code instead of succeeding
    // with 0 bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return fail(lastError());
  }
  return static_cast<size_t>(got);
}

Status writeFileDurable(const std::string& path, std::string_view data, unsigned) {
  AutoHandle h(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail(lastError());
  Status st = writeAll(h.get(), data);
  // Flushed while the handle is still open, so success means the system was asked to put the data
  // on disk and did not object. A failed write skips the flush but not the close.
  if (st && !FlushFileBuffers(h.get())) st = fail(lastError());
  if (!CloseHandle(h.release()) && st) st = fail(lastError());
  return st;
}

Status replaceFile(const std::string& from, const std::string& to) {
  std::wstring f = wide(from), t = wide(to);
  // A reader that opened the target without delete sharing (an editor, an
  // antivirus scan) blocks the replace for a moment: retry for about 0.5 s.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD e = GetLastError();
    bool busy = e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
    // Attempts 0 to 10 make eleven tries with ten waits of 50 ms between them. An error that is
    // not about sharing or access returns at once.
    if (!busy || attempt >= 10) return fail(win32ErrorText(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status removeEntry(const std::string& path) {
  std::wstring w = wide(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  // Files and folders need different calls. RemoveDirectoryW takes an empty folder and fails on
  // one with contents; on a link to a folder it removes the link, not the target. A path without
  // attributes falls through to DeleteFileW, whose error is returned.
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!RemoveDirectoryW(w.c_str())) return fail(lastError());
    return {};
  }
  if (!DeleteFileW(w.c_str())) return fail(lastError());
  return {};
}

}  // namespace qm::fs
