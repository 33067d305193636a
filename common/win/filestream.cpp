/*
 * File streams over Win32 handles, one for writing and one for reading. Each keeps its handle as
 * an integer in h_, where -1 means closed or moved from, and failures come back as the system's
 * error text.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "common/filestream.h"
#include "common/utf.h"
#include "common/win/handle.h"

namespace qm {

namespace {
std::string lastError() { return win32ErrorText(GetLastError()); }
HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Result<OutStream> OutStream::create(const std::string& path, unsigned) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError());
  OutStream s;
  s.h_ = reinterpret_cast<std::intptr_t>(h);
  return s;
}

Status OutStream::write(std::string_view data) {
  if (h_ == -1) return fail("arquivo fechado");
  size_t off = 0;
  // WriteFile takes a DWORD length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB; off moves by what was
  // really written.
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(asHandle(h_), data.data() + off, chunk, &n, nullptr)) return fail(lastError());
    off += n;
  }
  return {};
}

Status OutStream::close() {
  if (h_ == -1) return {};
  // h_ is cleared before the close, so a second close() returns success and does not touch the old
  // handle value again.
  HANDLE h = asHandle(std::exchange(h_, -1));
  if (!CloseHandle(h)) return fail(lastError());
  return {};
}

Result<InStream> InStream::open(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError());
  InStream s;
  s.h_ = reinterpret_cast<std::intptr_t>(h);
  return s;
}

InStream::InStream(InStream&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
InStream& InStream::operator=(InStream&& o) noexcept {
  // Without this test a self-move would close the handle it is about to keep.
  if (this != &o) {
    if (h_ != -1) CloseHandle(asHandle(h_));
    h_ = std::exchange(o.h_, -1);
  }
  return *this;
}
InStream::~InStream() {
  if (h_ != -1) CloseHandle(asHandle(h_));
}

Result<size_t> InStream::read(char* buf, size_t n) {
  DWORD got = 0;
  // May read less than n, at most 1 GiB a call; a result of 0 for a nonzero n is the end of the
  // file.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(asHandle(h_), buf, want, &got, nullptr)) return fail(lastError());
  return static_cast<size_t>(got);
}

}  // namespace qm
