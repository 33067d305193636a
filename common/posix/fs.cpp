#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fs.h"

namespace qm::fs {

namespace {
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

Status makeDirs(const std::string& path) {
  if (path.empty() || isDir(path)) return {};
  std::string parent = dirName(path);
  if (!parent.empty() && parent != path) {
    if (auto r = makeDirs(parent); !r) return r;
  }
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

Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errText());
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = errText();
      ::close(fd);
      return fail(e);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errText());
  return {};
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail(errText());
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = errText();
      ::close(fd);
      return fail(e);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errText());
  return {};
}

}  // namespace qm::fs
