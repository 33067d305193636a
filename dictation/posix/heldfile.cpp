// Natively there are no sharing modes: the file is only kept open.
#include "dictation/heldfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/sha256stream.h"

namespace qm {

Result<HeldFile> HeldFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  HeldFile f;
  f.h_ = fd;
  return f;
}

// h_ becomes -1 before the descriptor is closed, so a second call does nothing and cannot close a
// number the system has since reused.
void HeldFile::close() {
  if (h_ != -1) ::close(static_cast<int>(std::exchange(h_, -1)));
}

Result<std::string> HeldFile::sha256() const {
  // Rewinding first makes a repeated call hash from byte 0, although the previous one left the
  // offset at the end.
  if (h_ == -1 || lseek(static_cast<int>(h_), 0, SEEK_SET) < 0) return fail(std::strerror(errno));
  Sha256Stream s;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t got = ::read(static_cast<int>(h_), buf.data(), buf.size());
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so it is tried again.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (got == 0) break;
    s.update(std::string_view(buf.data(), static_cast<size_t>(got)));
  }
  return s.hexDigest();
}

}  // namespace qm
