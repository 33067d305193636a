/*
 * Translates the page's dictation requests into calls on the session and answers in JSON. A start
 * first settles which model to use and whether it is available, then stores the draft setting and
 * launches the session. The page passes the generation it receives back with each poll.
 */
#include "dictation/sessroutes.h"

#include <optional>

#include "dictation/params.h"
#include "dictation/session.h"

namespace qm {

namespace {

// The first value of a query parameter, or nothing when it is absent.
std::optional<std::string> queryOpt(const Call& c, const std::string& name) {
  // Tested separately so that an absent parameter stays distinct from one sent empty.
  if (!c.req.has_param(name)) return std::nullopt;
  return c.req.get_param_value(name);
}

}  // namespace

void handleVozStart(Call& c, const vozSessionRouteDeps& d) {
  const vozModelo* m = d.models->find(c.query("m"));
  // An unknown or missing model id falls back to the default for this processor count.
  if (!m) m = d.models->find(vozPadrao(d.logical));
  // Without the model no session starts; the reply names the id to download, and a running session
  // is left alone.
  if (!m || !d.models->tem(*m)) {
    std::string id = m ? m->ID : vozPadrao(d.logical);
    return jsonOut(c.res, JsonOrdered{{"ok", false}, {"need", "download"}, {"m", id}});
  }
  // Stored before the start, so the new session's first pass already follows this choice.
  vozDrafts.store(vozAoVivo(queryOpt(c, "ao_vivo")));
  int64_t pausa = vozPausa(queryOpt(c, "pausa"));
  vozStart(d.models->path(*m), c.query("lang"), pausa);
  jsonOut(c.res, JsonOrdered{{"ok", true}, {"g", vozSnapshot().gen}});
}

void handleVozPoll(Call& c) { jsonOut(c.res, vozPoll(vozGeracao(queryOpt(c, "g")))); }

void handleVozStop(Call& c) {
  vozStop();
  jsonOut(c.res, JsonOrdered{{"ok", true}});
}

void handleVozPrivacidade(Call& c, const vozSessionRouteDeps& d) {
  (d.launcher ? *d.launcher : systemLauncher()).shellOpen("ms-settings:privacy-microphone");
  jsonOut(c.res, JsonOrdered{{"ok", true}});
}

// The lambdas copy d, so the struct may be temporary, but the models and launcher it points to
// must outlive the routes.
void vozSessionRoutes(const RouteFn& route, const vozSessionRouteDeps& d) {
  route("/api/voz/start", [d](Call& c) { handleVozStart(c, d); });
  route("/api/voz/poll", [](Call& c) { handleVozPoll(c); });
  route("/api/voz/stop", [](Call& c) { handleVozStop(c); });
  route("/api/voz/privacidade", [d](Call& c) { handleVozPrivacidade(c, d); });
}

}  // namespace qm
