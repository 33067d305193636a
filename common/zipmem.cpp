/*
 * Reads one entry of an in-memory archive into a string. zipFind wraps the buffer in a MemFile,
 * whose position the minizip callbacks share, and zipReadEntry picks the entry that the lambda
 * then unpacks in pieces of up to 64 KB.
 */
#include "common/zipmem.h"

#include <algorithm>
#include <cstring>

#include "common/zipentry.h"

namespace qm {

namespace {

// minizip's file functions over a buffer: the "file" is the buffer and a
// read position.
struct MemFile {
  // A view, not a copy: the caller's archive bytes must stay in place until zipFind returns.
  std::string_view data;
  ZPOS64_T pos = 0;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int mode) {
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  return opaque;
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<MemFile*>(stream);
  // A seek may leave pos exactly at the end; reading there yields 0, and the check keeps the
  // subtraction below from wrapping.
  if (f->pos >= f->data.size()) return 0;
  // Near the end the count shrinks: a request for 4096 bytes with 100 left copies 100.
  uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, f->data.size() - f->pos));
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return n;
}
uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream) { return static_cast<MemFile*>(stream)->pos; }
long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<MemFile*>(stream);
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = f->data.size(); break;
    default: return -1;
  }
  // Written without base + offset, which could wrap around. The end itself is a valid position,
  // one byte past it is not.
  if (base > f->data.size() || offset > f->data.size() - base) return -1;
  f->pos = base + offset;
  return 0;
}
int ZCALLBACK memClose(voidpf, voidpf) { return 0; }
int ZCALLBACK memError(voidpf, voidpf) { return 0; }

}  // namespace

Result<std::optional<std::string>> zipFind(std::string_view archive,
                                           const std::function<bool(std::string_view name)>& pick) {
  MemFile file{archive};
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = memOpen;
  funcs.zread_file = memRead;
  funcs.zwrite_file = memWrite;
  funcs.ztell64_file = memTell;
  funcs.zseek64_file = memSeek;
  funcs.zclose_file = memClose;
  funcs.zerror_file = memError;
  funcs.opaque = &file;
  std::string out;
  auto found = zipReadEntry(funcs, pick, [&](unzFile z) -> Status {
    char buf[64 * 1024];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // The loop stops on 0 at the entry's end and on negative codes for damaged data; whatever was
    // already appended is then dropped.
    if (n < 0) return fail(zipDamaged(n));
    return {};
  });
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  // An accepted entry without content gives an empty string, distinct from the nullopt for no
  // match.
  return std::optional<std::string>(std::move(out));
}

}  // namespace qm
