#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/fs.h"
#include "host/legacyos.h"

namespace qm {

// The native tree is never shipped and has no shell folders.
std::string knownLocalAppData() { return ""; }

Result<std::vector<TimedEntry>> listDirTimes(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return fail(std::strerror(errno));
  std::vector<TimedEntry> out;
  while (dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (lstat(fs::join(path, name).c_str(), &st) != 0) continue;  // gone meanwhile
    TimedEntry e;
    e.name = std::move(name);
    e.dir = S_ISDIR(st.st_mode);  // lstat: a link to a folder is not entered
    e.mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.push_back(std::move(e));
  }
  closedir(d);
  return out;
}

}  // namespace qm
