/*
 * Implements the file operations on POSIX calls: whole-file reads and writes, folder listing,
 * positioned reads, and renaming and removal. Failures are returned as the text of errno. The
 * writers share writeAll, which continues after partial writes and signals. To replace a file so
 * that it survives a crash, write a temporary file with writeFileDurable and then rename it over
 * the target with replaceFile, in that order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fs.h"

namespace qm::fs {

namespace {
// Reads errno, so it must run before another call can change it.
std::string errText() { return std::strerror(errno); }
}  // namespace

char separator() { return '/'; }

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes missing parents first by calling itself: for "a/b/c" it creates "a", then "a/b", then
// "a/b/c". An empty path counts as done.
Status makeDirs(const std::string& path) {
  if (path.empty() || isDir(path)) return {};
  std::string parent = dirName(path);
  // A path that is its own parent would recurse without end.
  if (!parent.empty() && parent != path) {
    if (auto r = makeDirs(parent); !r) return r;
  }
  // EEXIST is no error, since another process may have made the folder after the isDir check.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(errText());
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errText());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // The text is saved before close, which may overwrite errno.
      std::string e = errText();
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
Status writeAll(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errText());
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// Writes all of data to fd and closes it; a failed close is a failed write.
Status writeAllAndClose(int fd, std::string_view data) {
  Status st = writeAll(fd, data);
  // The close runs even after a failed write, and the test of st keeps the earlier error as the
  // one reported.
  if (::close(fd) != 0 && st) return fail(errText());
  return st;
}
}  // namespace

Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errText());
  return writeAllAndClose(fd, data);
}

// O_EXCL makes the check and the creation one step, so of several callers racing for a path only
// one gets true. False means the path already existed; other failures are errors.
Result<bool> createNew(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(errText());
  }
  // Removes the half-written file, or the next call would find it and answer false.
  if (Status st = writeAllAndClose(fd, data); !st) {
    ::unlink(path.c_str());
    return fail(st.error());
  }
  return true;
}

Status moveReplace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(errText());
  return {};
}

Status remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(errText());
  return {};
}

Status appendFile(const std::string& path, std::string_view data, unsigned mode) {
  // With O_APPEND each write goes to the end the file has at that moment, even if another process
  // has added to it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail(errText());
  return writeAllAndClose(fd, data);
}

namespace {
FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.dir = S_ISDIR(st.st_mode);
  fi.size = static_cast<std::uint64_t>(st.st_size);
  // Whole seconds here, while listDir reports milliseconds.
  fi.mtime = static_cast<std::int64_t>(st.st_mtime);
  return fi;
}

}  // namespace

Result<FileInfo> stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errText());
  return infoOf(st);
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return fail(errText());
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = name;
    struct stat st;
    // Looks at the entry itself, without following it, to learn whether it is a link; a link keeps
    // its own modification time.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      de.link = true;
      // Seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250.
      de.mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
    // This second look follows links, so dir and size describe the target. It fails for a link
    // whose target is gone; such an entry is still listed, with dir false.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
      de.dir = S_ISDIR(st.st_mode);
      de.size = static_cast<std::uint64_t>(st.st_size);
      if (!de.link) de.mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    } else {
      de.dir = e->d_type == DT_DIR;
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  return out;
}

std::expected<InFile, FileError> InFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a part of the path before the last is not a folder, so the file cannot
    // exist either.
    OpenFail kind = (errno == ENOENT || errno == ENOTDIR) ? OpenFail::notFound : OpenFail::other;
    return std::unexpected(FileError{kind, errText()});
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    std::string e = errText();
    ::close(fd);
    return std::unexpected(FileError{OpenFail::other, e});
  }
  InFile f;
  f.h_ = fd;
  f.info_ = infoOf(st);
  // Opening a folder for reading succeeds on POSIX, so it is recognised only by its file
  // information.
  if (f.info_.dir) return std::unexpected(FileError{OpenFail::isDir, "é uma pasta"});
  return f;
}

void InFile::close() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
  // Makes a second close do nothing.
  h_ = -1;
}

Result<size_t> InFile::readAt(std::uint64_t offset, char* buf, size_t n) const {
  for (;;) {
    // pread leaves the descriptor's position alone, so reads at different offsets do not disturb
    // each other. It may return fewer than n bytes, and 0 at or past the end.
    ssize_t got = ::pread(static_cast<int>(h_), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail(errText());
  }
}

Status writeFileDurable(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errText());
  Status st = writeAll(fd, data);
  // Forces the data to the disk before success is reported; otherwise a rename could outlast a
  // crash that the contents did not.
  if (st && ::fsync(fd) != 0) st = fail(errText());
  if (::close(fd) != 0 && st) st = fail(errText());
  return st;
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(errText());
  // Write the rename through: sync the folder that holds the target.
  std::string dir = dirName(to);
  // A target without a folder part lies in the current directory.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the rename has taken place, so failing to open or sync the folder is not reported.
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  // unlink refuses folders with EISDIR on Linux and EPERM elsewhere. rmdir removes only an empty
  // folder, and if it fails its error is the one returned. A link to a folder is removed by unlink
  // itself, leaving the target alone.
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
  }
  return fail(errText());
}

}  // namespace qm::fs
