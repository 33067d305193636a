/*
 * Opens a file so that others can only read it, and hashes it through that same handle, so the
 * digest belongs to the file being held. The value -1 in h_ means nothing is held.
 */
#include "dictation/heldfile.h"

#include <utility>
#include <vector>

#include "common/sha256stream.h"
#include "common/utf.h"
#include "common/win/handle.h"

namespace qm {

Result<HeldFile> HeldFile::open(const std::string& path) {
  // Read sharing only: writing, deleting and renaming fail while it is held.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32ErrorText(GetLastError()));
  HeldFile f;
  f.h_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

void HeldFile::close() {
  // The exchange leaves -1 behind, so a second close does nothing.
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(h_, -1)));
}

Result<std::string> HeldFile::sha256() const {
  HANDLE h = reinterpret_cast<HANDLE>(h_);
  LARGE_INTEGER zero{};
  // Rewinding first makes every call hash the whole file, wherever the last read stopped.
  if (h_ == -1 || !SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return fail(win32ErrorText(GetLastError()));
  Sha256Stream s;
  std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
      return fail(win32ErrorText(GetLastError()));
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    s.update(std::string_view(buf.data(), got));
  }
  return s.hexDigest();
}

}  // namespace qm
