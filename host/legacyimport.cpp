/*
 * Has an old browser profile export its data through the program's own page. check reports whether
 * the profile exists and when its storage last changed; start launches the browser on the local
 * page with port and token in the URL fragment; data stores what is posted; result hands it back.
 * The export file is the changing state these handlers share, and its presence tells result
 * whether an export has arrived.
 */
#include "host/legacyimport.h"

#include "common/fs.h"
#include "common/log.h"
#include "common/sysinfo.h"
#include "host/browser.h"
#include "host/startup.h"
#include "server/router.h"

namespace qm {

std::string legacyProfileDir(std::string_view localAppDataEnv, std::string_view knownLocalAppData) {
  std::string_view base = isAbsoluteWinPath(localAppDataEnv) ? localAppDataEnv : knownLocalAppData;
  if (base.empty()) return "";
  std::string dir(base);
  if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  return dir + "Marrowfen\\Perfil";
}

std::string fileURL(std::string_view winPath) {
  // Unreserved characters, sub-delimiters, ':', '@' and the separator stand as
  // they are; '%', '#', '?', blanks and bytes beyond ASCII are encoded.
  std::string path = "/" + std::string(winPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  return "file://" + percentEncode(path, "-._~!$&'()*+,;=:@/");
}

std::string exportFragment(int port, std::string_view token) {
  return "#ovexport=" + std::to_string(port) + "-" + std::string(token);
}

std::vector<std::string> legacyBrowserArgs(const std::string& pageURL, const std::string& profileDir,
                                           const std::string& fragment) {
  std::vector<std::string> args = {"--app=" + pageURL + fragment, "--user-data-dir=" + profileDir, "--no-first-run",
                                   "--no-default-browser-check", "--allow-file-access-from-files"};
  if (!fragment.empty()) args.push_back("--window-size=520,360");
  return args;
}

std::int64_t newestFileMs(const std::string& root, const TimedLister& list) {
  std::int64_t newest = 0;
  // Folders still to be read; an explicit stack, so a deep tree costs no call depth. The visiting
  // order does not matter to a maximum.
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    auto entries = list(dir);
    if (!entries) continue;
    for (const auto& e : *entries) {
      // A junction or folder link counts as an entry of its own and is never
      // entered: a link back up the tree would make the walk endless.
      if (e.dir && !e.link) pending.push_back(fs::join(dir, e.name));
      else if (e.mtimeMs > newest) newest = e.mtimeMs;
    }
  }
  return newest;
}

LegacyImportConfig systemLegacyConfig(const std::string& programDir, const std::string& dataDir, int port,
                                      const std::string& token) {
  LegacyImportConfig cfg;
  cfg.profileDir = legacyProfileDir(envVar("LOCALAPPDATA"), knownLocalAppData());
  cfg.exportFile = fs::join(dataDir, "versao-antiga.json");
  cfg.pageFile = fs::join(programDir, "Quillmark.html");
  cfg.port = port;
  cfg.token = token;
  cfg.findBrowser = [] { return findBrowser(browserCandidates(envVar), fs::exists); };
  return cfg;
}

LegacyImport::LegacyImport(LegacyImportConfig cfg) : cfg_(std::move(cfg)) {
  // Filled in once here, so start can use the pointer without a test. It is not owned: a launcher
  // passed in must outlive this object.
  if (!cfg_.launcher) cfg_.launcher = &systemLauncher();
}

void LegacyImport::check(Call& c) {
  bool profile = !cfg_.profileDir.empty() && fs::stat(cfg_.profileDir).has_value();
  std::int64_t mtime = 0;
  // A profile without this folder, or with no files in it, still answers profile true, with mtime
  // 0.
  if (profile) mtime = newestFileMs(fs::join(fs::join(cfg_.profileDir, "Default"), "IndexedDB"), cfg_.list);
  jsonOut(c.res, Json{{"mtime", mtime}, {"profile", profile}});
}

// The old export goes first: once it is deleted, result answers 204 until data stores a new one,
// so an earlier export is not taken for this run's.
void LegacyImport::start(Call& c) {
  (void)fs::remove(cfg_.exportFile);  // a missing file is no error
  // In open mode the page receives neither port nor token.
  std::string fragment = c.flag("open") ? "" : exportFragment(cfg_.port, cfg_.token);
  std::string exe = cfg_.findBrowser ? cfg_.findBrowser() : "";
  if (exe.empty()) return errorOut(c.res, 500, "sem navegador");
  auto args = legacyBrowserArgs(fileURL(cfg_.pageFile), cfg_.profileDir, fragment);
  if (auto r = cfg_.launcher->start(exe, args); !r) return errorOut(c.res, 500, r.error());
  jsonOut(c.res, Json{{"ok", true}});
}

void LegacyImport::data(Call& c) {
  // The exporting page comes from a file address: another origin.
  c.res.set_header("Access-Control-Allow-Origin", "*");
  // Anything but a POST, such as a browser's OPTIONS preflight, gets an empty 200 and leaves the
  // export file alone.
  if (c.req.method != "POST") {
    if (c.reader) (void)c.body(0);  // drained, so the connection stays usable
    c.res.status = 200;
    return;
  }
  std::string body = c.body(kLegacyBodyLimit);
  // Empty text is not valid JSON, so it is let past this test and stored as null: result then
  // answers 200 with a parsable body instead of 204.
  if (!body.empty() && !jsonValid(body)) return errorOut(c.res, 400, "json inválido");
  if (body.empty()) body = "null";
  // Written aside and moved into place: a result read never sees half a file.
  if (auto r = fs::writeAtomic(cfg_.exportFile, body, 0600); !r) {
    logln("versão antiga:", "não consegui gravar", cfg_.exportFile, r.error());
    return errorOut(c.res, 500, r.error());
  }
  logln("versão antiga recebida:", body.size(), "bytes");
  jsonOut(c.res, Json{{"ok", true}});
}

void LegacyImport::result(Call& c) {
  // Reading does not consume the export; it stays until the next start or is replaced by another
  // POST.
  auto bytes = fs::readFile(cfg_.exportFile);
  if (!bytes) {
    c.res.status = 204;
    return;
  }
  c.res.status = 200;
  c.res.set_content(std::move(*bytes), "application/json");
}

}  // namespace qm
