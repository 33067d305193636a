/*
 * Copies a file in chunks of 1 MiB, so a long video needs no more memory than a small print.
 * copyToPC runs copyFileInto on a detached thread, where the log is the only sign of a failure.
 */
#include "capture/desk/pccopy.h"

#include <memory>
#include <thread>

#include "common/filestream.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/thread.h"

namespace qm {

namespace {

constexpr size_t kChunk = 1 << 20;

// Logs the failure and removes what was written of the target.
bool failCopy(const std::string& target, const std::string& err) {
  logln("cópia no PC:", err);
  (void)fs::remove(target);
  return false;
}

}  // namespace

bool copyFileInto(const std::string& file, const std::string& dir) {
  if (Status d = fs::makeDirs(dir); !d) {
    logln("cópia no PC:", d.error());
    return false;
  }
  // Opened before the target is created, so a missing source leaves an earlier copy as it was.
  auto in = InStream::open(file);
  if (!in) return false;
  const std::string target = fs::join(dir, fs::baseName(file));
  auto out = OutStream::create(target, 0666);
  if (!out) {
    logln("cópia no PC:", out.error());
    return false;
  }
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    auto n = in->read(buf.get(), kChunk);
    // Here and below the target is closed before it is removed, because Windows normally refuses
    // to delete a file that is still open.
    if (!n) {
      (void)out->close();
      return failCopy(target, n.error());
    }
    if (*n == 0) break;
    if (Status w = out->write(std::string_view(buf.get(), *n)); !w) {
      (void)out->close();
      return failCopy(target, w.error());
    }
  }
  // An error reported only on closing also counts as a failed copy and removes the target.
  if (Status c = out->close(); !c) return failCopy(target, c.error());
  return true;
}

void copyToPC(const std::string& file, const std::string& dir) {
  // Both strings are captured by value, since the caller may be gone before the copy starts.
  startDetached([file, dir] {
    try {
      copyFileInto(file, dir);
    } catch (const std::exception& e) {
      logln("cópia no PC:", e.what());
    }
  });
}

}  // namespace qm
