#pragma once
// Import from the former browser-based version: the notebook page asks
// whether the old browser profile exists, has the host open the program's
// page in that profile (which posts its export back), and reads the export.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.h"
#include "common/result.h"
#include "server/http.h"
#include "server/launcher.h"
#include "host/legacyos.h"

namespace qm {

inline constexpr size_t kLegacyBodyLimit = 536870912;  // 512 MiB

// LOCALAPPDATA\Marrowfen\Perfil. An empty or relative variable would put the
// profile under the current folder: the known Local AppData folder stands in.
// "" when neither is known.
std::string legacyProfileDir(std::string_view localAppDataEnv, std::string_view knownLocalAppData);
// "file:///C:/..." for a Windows path: backslashes become '/', and every byte
// that may not stand in a URL path is percent-encoded.
std::string fileURL(std::string_view winPath);
// "#ovexport=<port>-<token>".
std::string exportFragment(int port, std::string_view token);
// The browser's arguments. Export mode carries the fragment and a small
// window; open mode (empty fragment) only opens the page in the old profile.
std::vector<std::string> legacyBrowserArgs(const std::string& pageURL, const std::string& profileDir,
                                           const std::string& fragment);

using TimedLister = std::function<Result<std::vector<fs::DirEntry>>(const std::string&)>;
// The newest modification time of any non-folder entry below root, all
// depths; unreadable folders are skipped; 0 with no file at all.
std::int64_t newestFileMs(const std::string& root, const TimedLister& list);

struct LegacyImportConfig {
  std::string profileDir;  // the old browser profile
  std::string exportFile;  // dataDir\versao-antiga.json
  std::string pageFile;    // programDir\Quillmark.html
  int port = 0;
  std::string token;
  std::function<std::string()> findBrowser;  // path of Edge or Chrome, "" for none
  Launcher* launcher = nullptr;              // systemLauncher() when null
  TimedLister list = fs::listDir;
};
// The program's wiring: paths from the environment and the known folder,
// the browser from the fallback's candidates.
LegacyImportConfig systemLegacyConfig(const std::string& programDir, const std::string& dataDir, int port,
                                      const std::string& token);

class LegacyImport {
 public:
  explicit LegacyImport(LegacyImportConfig cfg);
  void check(Call& c);   // "/api/legacy/check"
  void start(Call& c);   // "/api/legacy/start"
  void data(Call& c);    // "/api/legacy/data"
  void result(Call& c);  // "/api/legacy/result"

 private:
  LegacyImportConfig cfg_;
};

}  // namespace qm
