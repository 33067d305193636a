/*
 * Writes and reads files as streams over POSIX descriptors. h_ holds the descriptor, and a
 * negative value means there is none. System errors come back as the text of errno, and calls
 * interrupted by a signal are repeated.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/filestream.h"

namespace qm {

namespace {
std::string errText() { return std::strerror(errno); }
}  // namespace

Result<OutStream> OutStream::create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errText());
  OutStream s;
  s.h_ = fd;
  return s;
}

Status OutStream::write(std::string_view data) {
  if (h_ < 0) return fail("arquivo fechado");
  size_t off = 0;
  while (off < data.size()) {
    // write may take only part of the data, so off advances by what was accepted and the loop
    // sends the rest.
    ssize_t n = ::write(static_cast<int>(h_), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errText());
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

Status OutStream::close() {
  if (h_ < 0) return {};
  // h_ is cleared before the close, so a second call does nothing even when this one fails.
  int fd = static_cast<int>(std::exchange(h_, -1));
  if (::close(fd) != 0) return fail(errText());
  return {};
}

Result<InStream> InStream::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errText());
  InStream s;
  s.h_ = fd;
  return s;
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
InStream::InStream(InStream&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
InStream& InStream::operator=(InStream&& o) noexcept {
  if (this != &o) {
    if (h_ >= 0) ::close(static_cast<int>(h_));
    h_ = std::exchange(o.h_, -1);
  }
  return *this;
}
InStream::~InStream() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
}

Result<size_t> InStream::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(h_), buf, n);
    // May be less than n; 0 means the end of the file.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail(errText());
  }
}

}  // namespace qm
