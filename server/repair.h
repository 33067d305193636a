#pragma once
// Repair from the signed manifest: "/api/integrity/repair" fetches the
// current manifest itself, verifies it, downloads every listed program file
// that differs from the disk, and only when every download succeeded replaces
// them, each in one atomic step; a differing executable is staged as the
// pending executable for the next start.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/httpclient.h"
#include "common/result.h"
#include "server/http.h"
#include "server/updatesig.h"

namespace qm {

// GETs url and keeps at most limit bytes of the body.
using RepairGet = std::function<Result<HttpText>(const std::string& url, size_t limit)>;

struct RepairConfig {
  std::string root;     // programDir
  char sep = 0;         // path separator (0: fs::separator())
  std::string dataDir;  // holds "versao-instalada.txt"
  std::string exePath;  // the running executable
  bool fromTemp = false;           // runningFromTemp
  std::string defaultHost;         // scheme://host[:port] of the built-in manifest address
  UpdateKey key;
  // Makes the getter that serves every request of one repair; null: a
  // safeHTTP client with a limit of 90 seconds.
  std::function<RepairGet()> client;
  std::function<std::int64_t()> unixSeconds;  // null: the system clock
};

struct RepairResult {
  bool ok = false;
  std::vector<std::string> fixed;
  std::string version;
  bool exe = false;
  std::string error;
};

// The manifest address: "url" of "app/config.js" when it names an https
// address ending in "/latest.json", else defaultHost + "/update/latest.json".
std::string updateURL(const std::string& root, char sep, const std::string& defaultHost);
// The same, from the configuration file's bytes.
std::string updateURLFrom(std::string_view configJS, const std::string& defaultHost);
// Whether a manifest path is one the repair may write (the whole text).
bool installPathOK(std::string_view p);
// The listed files in write order: "app/config.js" after every other one.
std::vector<ManifestFile> repairOrder(std::vector<ManifestFile> files);
// The address prefix of the listed files, ending in "/".
std::string repairBase(const std::string& manifestURL, const std::string& base);

// The built-in manifest host (a build setting).
std::string updateHost();

RepairResult repairInstall(const RepairConfig& cfg);
// "/api/integrity/repair".
void handleRepair(Call& c, const RepairConfig& cfg);

}  // namespace qm
