/*
 * Walks an archive's directory in stored order, offers names to pick until one is accepted, and
 * lets read consume that entry while it is open. Minizip's codes become zipDamaged texts, and
 * UnzCloser closes the archive on every return.
 */
#include "common/zipentry.h"

#include <algorithm>
#include <memory>

namespace qm {

namespace {

struct UnzCloser {
  void operator()(void* z) const { unzClose(static_cast<unzFile>(z)); }
};

}  // namespace

std::string zipDamaged(int code) { return "pacote zip corrompido (código " + std::to_string(code) + ")"; }

Result<bool> zipReadEntry(zlib_filefunc64_def& funcs, const std::function<bool(std::string_view name)>& pick,
                          const std::function<Status(unzFile)>& read) {
  std::unique_ptr<void, UnzCloser> zip(unzOpen2_64("", &funcs));
  if (!zip) return fail(zipDamaged(UNZ_BADZIPFILE));
  unzFile z = static_cast<unzFile>(zip.get());

  int rc = unzGoToFirstFile(z);
  for (; rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[1024];
    rc = unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return fail(zipDamaged(rc));
    // size_filename is the length recorded in the archive and can exceed the buffer: a name of
    // 3000 bytes is offered as its first 1023.
    std::string_view entry(name, std::min<size_t>(info.size_filename, sizeof name - 1));
    if (!pick(entry)) continue;

    if ((rc = unzOpenCurrentFile(z)) != UNZ_OK) return fail(zipDamaged(rc));
    Status got = read(z);
    int closed = unzCloseCurrentFile(z);  // reports a CRC mismatch
    // The entry is closed before either result is examined, and read's own error wins over the one
    // from closing.
    if (!got) return fail(got.error());
    if (closed != UNZ_OK) return fail(zipDamaged(closed));
    return true;
  }
  // Only the end-of-list code means that every name was declined.
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(zipDamaged(rc));
  return false;
}

}  // namespace qm
