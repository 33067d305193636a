/*
 * Splits and joins paths as plain text, gives each InFile sole ownership of its handle, and builds
 * atomic writing from writeFileDurable followed by replaceFile.
 */
#include "common/fs.h"

namespace qm::fs {

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/' && out.back() != separator()) out.push_back(separator());
  out.append(b);
  return out;
}

// Trailing separators are dropped first, so "a/b/" gives "b", while dirName keeps them in play and
// gives "a/b".
std::string baseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t p = path.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string dirName(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p));
}

}  // namespace qm::fs

namespace qm::fs {

InFile::InFile(InFile&& o) noexcept : h_(o.h_), info_(o.info_) { o.h_ = -1; }

InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    info_ = o.info_;
    o.h_ = -1;
  }
  return *this;
}

InFile::~InFile() { close(); }

Result<std::string> InFile::readAll() const {
  std::string out;
  // The size is only a hint from opening time; the loop reads on until readAt answers 0, at an
  // offset equal to what was gathered so far.
  out.reserve(static_cast<size_t>(info_.size));
  char buf[65536];
  for (;;) {
    auto n = readAt(out.size(), buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace qm::fs

namespace qm::fs {

Status writeAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // The temporary file sits beside its target, so the replacement stays within one folder.
  std::string tmp = path + ".tmp-ov";
  Status r = writeFileDurable(tmp, data, mode);
  if (r) r = replaceFile(tmp, path);
  if (!r) (void)remove(tmp);
  return r;
}

}  // namespace qm::fs
