/*
 * Turns a signed manifest into a timed permission to write its files. handleUpdateAllow checks the
 * signature, refuses a version older than the installed one, records the new version and then
 * opens the window; updateAllowedHash answers by path until it expires. List and deadline change
 * under one mutex, so a lookup cannot pair a new list with an old deadline.
 */
#include "server/updatewindow.h"

#include "common/log.h"

namespace qm {

namespace {
constexpr size_t kEnvelopeLimit = 1 << 20;
}

void UpdateWindow::open(std::map<std::string, std::string> allowed, Clock::time_point now) {
  std::lock_guard l(updateMu);
  updateAllowed = std::move(allowed);
  updateWindowEnd = now + kLength;
}

std::optional<std::string> UpdateWindow::allowedHash(const std::string& normalisedPath, Clock::time_point now) const {
  std::lock_guard l(updateMu);
  // A window never opened has no end and counts as closed; at exactly 20 minutes it is closed too.
  if (!updateWindowEnd || now >= *updateWindowEnd) return std::nullopt;
  auto it = updateAllowed.find(normalisedPath);
  if (it == updateAllowed.end()) return std::nullopt;
  return it->second;
}

UpdateWindow& updateWindow() {
  static UpdateWindow w;
  return w;
}

std::optional<std::string> updateAllowedHash(const std::string& normalisedPath) {
  return updateWindow().allowedHash(normalisedPath, UpdateWindow::Clock::now());
}

void handleUpdateAllow(Call& c, const UpdateAllowConfig& cfg) {
  // A body that does not decode leaves empty texts, which fail verification.
  Envelope env = decodeEnvelope(c.body(kEnvelopeLimit)).value_or(Envelope{});
  std::optional<Manifest> m = updateManifestOK(env.payload, env.sig, cfg.key);
  if (!m) return errorOut(c.res, 403, "assinatura inválida");

  std::string installed = installedVersion(cfg.dataDir);
  // An equal version passes, so the same manifest can be posted again.
  if (verCmp(m->version, installed) < 0) {
    logln("atualização recusada: versão", m->version, "é mais velha que", installed);
    return errorOut(c.res, 409, "versão mais antiga que a instalada");
  }
  if (!m->version.empty()) writeInstalledVersion(cfg.dataDir, m->version);
  cfg.window->open(std::move(m->allowed), cfg.now());
  jsonOut(c.res, Json{{"ok", true}});
}

}  // namespace qm
