/*
 * Extracts one archive entry to a file without loading the archive. zipExtract gives minizip a
 * table of callbacks over a DiskFile, zipReadEntry finds the entry, and copyEntry writes it out in
 * blocks of up to 256 KB. The callbacks share the DiskFile's position and failure flag.
 */
#include "common/zipfile.h"

#include <vector>

#include "common/filestream.h"
#include "common/fs.h"
#include "common/zipentry.h"

namespace qm {

namespace {

// minizip's file functions over an open file: reads at a position of ours.
struct DiskFile {
  fs::InFile file;
  ZPOS64_T pos = 0;
  // Set by diskRead and never cleared; diskError reports it, which lets minizip tell a read error
  // from the end of the file.
  bool failed = false;
};

voidpf ZCALLBACK diskOpen(voidpf opaque, const void*, int mode) {
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  return opaque;
}
uLong ZCALLBACK diskRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<DiskFile*>(stream);
  size_t got = 0;
  while (got < size) {
    auto n = f->file.readAt(f->pos, static_cast<char*>(buf) + got, size - got);
    if (!n) {
      f->failed = true;
      break;
    }
    // Zero bytes is the end of the file: the short count is returned without marking a failure.
    if (*n == 0) break;
    got += *n;
    f->pos += *n;
  }
  return static_cast<uLong>(got);
}
uLong ZCALLBACK diskWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK diskTell(voidpf, voidpf stream) { return static_cast<DiskFile*>(stream)->pos; }
long ZCALLBACK diskSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<DiskFile*>(stream);
  ZPOS64_T size = f->file.info().size;
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = size; break;
    default: return -1;
  }
  // Subtracting keeps base + offset from wrapping. With 1000 bytes and base 900, offset 100 lands
  // on the end, while 101 is refused and leaves pos unchanged.
  if (base > size || offset > size - base) return -1;
  f->pos = base + offset;
  return 0;
}
// The file belongs to the DiskFile in zipExtract, so there is nothing to release here.
int ZCALLBACK diskClose(voidpf, voidpf) { return 0; }
int ZCALLBACK diskError(voidpf, voidpf stream) { return static_cast<DiskFile*>(stream)->failed ? 1 : 0; }

// Copies the current (open) entry into dest.
Status copyEntry(unzFile z, const std::string& dest) {
  auto out = OutStream::create(dest, 0666);
  if (!out) return fail(out.error());
  std::vector<char> buf(256 * 1024);
  int n;
  while ((n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    if (Status st = out->write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) return st;
  }
  if (n < 0) return fail(zipDamaged(n));
  // An error that only shows at closing still fails the copy.
  return out->close();
}

}  // namespace

Result<zipPick> zipExtract(const std::string& archive, const std::function<bool(std::string_view name)>& pick,
                           const std::string& dest) {
  auto opened = fs::InFile::open(archive);
  if (!opened) return fail(opened.error().text);
  DiskFile file{std::move(*opened)};
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = diskOpen;
  funcs.zread_file = diskRead;
  funcs.zwrite_file = diskWrite;
  funcs.ztell64_file = diskTell;
  funcs.zseek64_file = diskSeek;
  funcs.zclose_file = diskClose;
  funcs.zerror_file = diskError;
  // diskOpen returns this pointer as the stream that the other callbacks receive, so file must
  // outlive the zipReadEntry call.
  funcs.opaque = &file;
  bool began = false;
  auto found = zipReadEntry(funcs, pick, [&](unzFile z) {
    began = true;
    return copyEntry(z, dest);
  });
  if (!found) {
    // Only a copy that began may have touched dest; when the archive fails before that, a file
    // already there is left alone.
    if (began) (void)fs::remove(dest);
    return fail(found.error());
  }
  return *found ? zipPick::found : zipPick::none;
}

}  // namespace qm
