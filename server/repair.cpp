/*
 * Brings the installed program files back to what a signed manifest lists. repairInstall holds one
 * mutex for the whole run and calls runRepair, which finds and verifies the manifest, compares
 * digests with the disk, collects the differing files in memory and then swaps them in. The
 * executable and the recorded version come last. A failure travels up as text into RepairResult,
 * which handleRepair turns into JSON.
 */
#include "server/repair.h"

#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/fs.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/sha256.h"
#include "common/utf.h"
#include "server/download.h"
#include "server/paths.h"
#include "server/targetlocks.h"

#ifndef QM_UPDATE_HOST
#error "QM_UPDATE_HOST: the update manifest's host is a build setting"
#endif

namespace qm {

namespace {

constexpr size_t kManifestLimit = 8 << 20;     // 8 MiB
constexpr size_t kDownloadLimit = 200 << 20;   // 200 MiB
constexpr const char* kConfigJS = "app/config.js";

// One repair at a time: two would write the same temporary names and the same staged executable.
std::mutex repairMu;

// The install path pattern, compiled once. "$" only at the very end (a final
// line feed must not match); no UTF mode, so \w stays ASCII.
const Regex& installPathRe() {
  static const Regex re(
      R"(^(app/[\w\-./]+|Quillmark\.html|Abrir Quillmark\.vbs|Instalar Quillmark\.cmd|LEIA-ME\.txt)$)",
      PCRE2_DOLLAR_ENDONLY);
  return re;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string statusText(int status) { return "site respondeu " + std::to_string(status); }

// GETs a listed file and checks its digest.
Result<std::string> download(const RepairGet& get, const std::string& url, const std::string& hash) {
  auto r = get(url, kDownloadLimit);
  if (!r) return fail(r.error());
  // The status comes before the digest, so an error page is reported by its status and not as a
  // mismatch.
  if (r->head.status != 200) return fail(statusText(r->head.status));
  if (!iequalsAscii(sha256Hex(r->body), hash)) return fail("arquivo baixado não confere (SHA-256)");
  return std::move(r->body);
}

// The returned function shares ownership of the client, which therefore outlives this call and
// serves each request of the repair.
RepairGet defaultClient() {
  auto cli = std::make_shared<HttpClient>(safeHTTP(std::chrono::seconds(90)));
  return [cli](const std::string& url, size_t limit) { return cli->getText(url, limit); };
}

// Fills out as it goes: after a failure it still holds the version, once verified, and the files
// already replaced.
Result<bool> runRepair(const RepairConfig& cfg, RepairResult& out) {
  if (cfg.fromTemp) return fail("aberto de dentro do zip");
  const char sep = cfg.sep ? cfg.sep : fs::separator();
  RepairGet get = cfg.client ? cfg.client() : defaultClient();

  const std::string manifestURL = updateURL(cfg.root, sep, cfg.defaultHost);
  std::int64_t now = cfg.unixSeconds ? cfg.unixSeconds()
                                     : std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
  // The seconds in the query change the address, so a cache keyed by the address does not answer
  // with an old list.
  auto listed = get(manifestURL + "?v=" + std::to_string(now), kManifestLimit);
  if (!listed) return fail("sem internet ou site fora do ar (" + listed.error() + ")");
  if (listed->head.status != 200) return fail(statusText(listed->head.status));

  std::optional<Envelope> env = decodeEnvelope(listed->body);
  if (!env) return fail("lista de atualização ilegível");
  // The manifest is parsed once, from the text that was verified.
  auto m = signedManifest(env->payload, env->sig, cfg.key);
  if (!m && m.error() == ManifestFault::signature) return fail("assinatura da lista inválida");
  if (!m) return fail("lista ilegível");
  out.version = m->version;

  std::string installed = installedVersion(cfg.dataDir);
  // A correctly signed but older list would roll files back, so it is refused; an equal version
  // passes and is repaired in place.
  if (verCmp(m->version, installed) < 0) return fail("a versão do site é mais velha que a instalada");

  const std::string base = repairBase(manifestURL, m->base);
  const std::string root = sep == '\\' ? rootFolder(cfg.root) : cfg.root;

  // Every differing file is downloaded before the first write: a failed
  // download changes nothing on disk.
  struct Fetched {
    std::string p, full, bytes;
  };
  std::vector<Fetched> fetched;
  for (const ManifestFile& f : repairOrder(m->files)) {
    // The pattern accepts dots and slashes, so "app/../x" matches it and needs the separate ".."
    // test. An entry that fails a path check is passed over without failing the repair.
    if (!installPathOK(f.p) || f.p.find("..") != std::string::npos) continue;
    if (!m->allowed.count(asciiLower(f.p))) continue;
    auto full = safePath(root, f.p, sep);
    if (!full) continue;
    // A file that is missing or can't be read yields no digest and counts as differing, so it is
    // fetched.
    if (auto have = sha256File(*full); have && iequalsAscii(*have, f.h)) continue;
    auto bytes = download(get, base + f.p, f.h);
    if (!bytes) return fail(f.p + ": " + bytes.error());
    fetched.push_back({f.p, *full, std::move(*bytes)});
  }

  for (Fetched& f : fetched) {
    TargetLock lock(f.full);
    (void)fs::makeDirs(fs::dirName(f.full));
    // Written beside its target, so that the replacement stays in one folder and the target never
    // holds half a file.
    const std::string tmp = f.full + ".tmp-ov";
    if (auto st = fs::writeFile(tmp, f.bytes, 0644); !st) {
      (void)fs::remove(tmp);
      return fail("gravar " + f.p + ": " + st.error());
    }
    if (auto st = fs::replaceFile(tmp, f.full); !st) {
      (void)fs::remove(tmp);
      return fail("trocar " + f.p + ": " + st.error());
    }
    // Noted only after the swap, so that a failure on a later file still reports what has changed
    // on disk.
    out.fixed.push_back(f.p);
    // Swapping with an empty string gives the memory back now; clear() may keep the capacity until
    // the loop ends.
    std::string().swap(f.bytes);
  }

  // A differing executable is staged for the next start; any failure here is
  // silent and the repair still succeeds.
  if (!m->exeH.empty()) {
    auto have = sha256File(cfg.exePath);
    if (!have || !iequalsAscii(*have, m->exeH)) {
      auto bytes = download(get, base + m->exeP, m->exeH);
      // download has already compared the digest; the executable's own signature must hold as well
      // before anything is staged.
      if (bytes && exeSignatureOK(*bytes, m->exeSig, cfg.key)) {
        const std::string dir = fs::dirName(cfg.exePath);
        const std::string novo = fs::join(dir, "Quillmark-novo.exe");
        bool written = false;
        {
          TargetLock lock(novo);
          written = bool(fs::writeFile(novo, *bytes, 0755));
        }
        // The first lock is released before the second is taken, so two are not held at once here.
        // out.exe turns true only when both the executable and its signature file are written.
        if (written) {
          TargetLock lock(novo + ".sig");
          out.exe = bool(fs::writeFile(novo + ".sig", m->exeSig, 0644));
        }
      }
    }
  }

  // Reached also when no file differed or staging failed. The earlier error returns leave the
  // recorded version as it was, so the next repair compares against the old one.
  writeInstalledVersion(cfg.dataDir, m->version);
  return true;
}

}  // namespace

// A text scan, not a parser: each "url" key is tried in turn until one has a value of the accepted
// form. A backslash escape has no meaning here, so a value ends at the next quote.
std::string updateURLFrom(std::string_view js, const std::string& defaultHost) {
  for (size_t at = js.find("\"url\""); at != std::string_view::npos; at = js.find("\"url\"", at + 1)) {
    // 5 is the length of the key with its two quotes.
    size_t i = at + 5;
    while (i < js.size() && blank(js[i])) ++i;
    if (i >= js.size() || js[i] != ':') continue;
    ++i;
    while (i < js.size() && blank(js[i])) ++i;
    if (i >= js.size() || js[i] != '"') continue;
    size_t end = js.find('"', i + 1);
    if (end == std::string_view::npos) continue;
    std::string_view v = js.substr(i + 1, end - i - 1);
    if (v.starts_with("https://") && v.ends_with("/latest.json")) return std::string(v);
  }
  return defaultHost + "/update/latest.json";
}

std::string updateURL(const std::string& root, char sep, const std::string& defaultHost) {
  auto js = fs::readFile(fs::join(root, std::string("app") + sep + "config.js"));
  // A file that can't be read counts as empty text, which leads to the default address.
  return updateURLFrom(js ? *js : std::string(), defaultHost);
}

bool installPathOK(std::string_view p) { return installPathRe().test(p); }

std::vector<ManifestFile> repairOrder(std::vector<ManifestFile> files) {
  // Order keys: 0 for every path, the highest for the page's configuration,
  // which names the manifest address and so is written last.
  auto key = [](const ManifestFile& f) { return asciiLower(f.p) == kConfigJS ? 1 : 0; };
  // The sort is stable, so the other files keep the manifest's order.
  std::stable_sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return files;
}

// An https base stands alone; any other is appended to the manifest's folder. A manifest at
// "x/u/latest.json" with base "./files" gives "x/u/files/", and with an empty base "x/u/".
std::string repairBase(const std::string& manifestURL, const std::string& base) {
  std::string out;
  if (base.starts_with("https://")) {
    out = base;
  } else {
    size_t slash = manifestURL.rfind('/');
    out = manifestURL.substr(0, slash == std::string::npos ? 0 : slash + 1);
    out += std::string_view(base).starts_with("./") ? base.substr(2) : base;
  }
  if (!out.ends_with('/')) out.push_back('/');
  return out;
}

// Kept whole in the program's data, so that `strings` on a build shows the
// services it reaches (a literal used only to build a std::string is folded
// into instructions).
[[gnu::used]] static const char kUpdateHost[] = QM_UPDATE_HOST;

std::string updateHost() { return kUpdateHost; }

RepairResult repairInstall(const RepairConfig& cfg) {
  std::lock_guard l(repairMu);
  RepairResult out;
  auto done = runRepair(cfg, out);
  if (done) {
    out.ok = true;
    std::string list;
    for (const std::string& p : out.fixed) list += (list.empty() ? "" : ", ") + p;
    logln("reparo: ok, versão", out.version, "arquivos:", list);
  } else {
    out.error = done.error();
    logln("reparo: falhou:", out.error);
  }
  return out;
}

void handleRepair(Call& c, const RepairConfig& cfg) {
  RepairResult r = repairInstall(cfg);
  Json out{{"ok", r.ok}, {"version", r.version}, {"exe", r.exe}};
  // An empty list is sent as null, not as [].
  out["fixed"] = r.fixed.empty() ? Json(nullptr) : Json(r.fixed);
  if (!r.error.empty()) out["error"] = r.error;
  jsonOut(c.res, out);
}

}  // namespace qm
