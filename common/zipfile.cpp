#include "common/zipfile.h"

#include <unzip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/filestream.h"
#include "common/fs.h"

namespace qm {

namespace {

// minizip's file functions over an open file: reads at a position of ours.
struct DiskFile {
  fs::InFile file;
  ZPOS64_T pos = 0;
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
  if (base > size || offset > size - base) return -1;
  f->pos = base + offset;
  return 0;
}
int ZCALLBACK diskClose(voidpf, voidpf) { return 0; }
int ZCALLBACK diskError(voidpf, voidpf stream) { return static_cast<DiskFile*>(stream)->failed ? 1 : 0; }

std::string damaged(int code) { return "pacote zip corrompido (código " + std::to_string(code) + ")"; }

struct UnzCloser {
  void operator()(void* z) const { unzClose(static_cast<unzFile>(z)); }
};

// Copies the current (open) entry into dest.
Status copyEntry(unzFile z, const std::string& dest) {
  auto out = OutStream::create(dest, 0666);
  if (!out) return fail(out.error());
  std::vector<char> buf(256 * 1024);
  int n;
  while ((n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    if (Status st = out->write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) return st;
  }
  if (n < 0) return fail(damaged(n));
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
  funcs.opaque = &file;
  std::unique_ptr<void, UnzCloser> zip(unzOpen2_64("", &funcs));
  if (!zip) return fail(damaged(UNZ_BADZIPFILE));
  unzFile z = static_cast<unzFile>(zip.get());

  int rc = unzGoToFirstFile(z);
  for (; rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[1024];
    rc = unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return fail(damaged(rc));
    std::string_view entry(name, std::min<size_t>(info.size_filename, sizeof name - 1));
    if (!pick(entry)) continue;

    if ((rc = unzOpenCurrentFile(z)) != UNZ_OK) return fail(damaged(rc));
    Status copied = copyEntry(z, dest);
    int closed = unzCloseCurrentFile(z);  // reports a CRC mismatch
    if (copied && closed != UNZ_OK) copied = fail(damaged(closed));
    if (!copied) {
      (void)fs::remove(dest);
      return fail(copied.error());
    }
    return zipPick::found;
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(damaged(rc));
  return zipPick::none;
}

}  // namespace qm
