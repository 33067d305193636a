#include "common/fs.h"

namespace qm::fs {

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/' && out.back() != separator()) out.push_back(separator());
  out.append(b);
  return out;
}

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

Status writeAtomic(const std::string& path, std::string_view data, unsigned mode) {
  std::string tmp = path + ".tmp-ov";
  Status r = writeFile(tmp, data, mode);
  if (r) r = moveReplace(tmp, path);
  if (!r) (void)remove(tmp);
  return r;
}

}  // namespace qm::fs
