#pragma once
// The file API: "/api/write", "/api/list", "/api/stat", "/api/mkdir",
// "/api/delete", "/api/open" and "/api/reveal", confined to the notebook
// folder, with the write sandbox and atomic replaces.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "server/http.h"
#include "server/launcher.h"
#include "server/sandbox.h"

namespace qm {

// The steps of a write that can fail on their own; tests put failing ones in.
struct WriteOps {
  std::function<Status(const std::string&, std::string_view)> writeTemp;  // create, write, flush, close
  std::function<Status(const std::string&, const std::string&)> replace;
  std::function<Status(const std::string&, std::string_view)> append;
};
WriteOps defaultWriteOps();

struct FileApiConfig {
  std::string root;                           // programDir
  char sep = 0;                               // path separator of the platform (0: fs::separator())
  std::uint64_t maxBody = 4294967296ULL;      // 4 GiB
  UpdateLookup update;                        // the update window (updateAllowedHash)
  Launcher* launcher = nullptr;               // systemLauncher() when null
  WriteOps ops = defaultWriteOps();
};

class FileApi {
 public:
  explicit FileApi(FileApiConfig cfg);
  void write(Call& c);
  void list(Call& c);
  void stat(Call& c);
  void mkdir(Call& c);
  void remove(Call& c);
  void open(Call& c);
  void reveal(Call& c);

 private:
  Result<std::string> target(const std::string& pagePath) const;
  // target, also refusing the odd forms (list, stat and reveal have no sandbox rule).
  Result<std::string> plainTarget(const std::string& pagePath) const;
  FileApiConfig cfg_;
};

}  // namespace qm
