/*
 * Answers the model requests of the page with JSON and wires them to the model store and the
 * worker pool. Download and deletion reply with the same full status as the status route, so the
 * page can redraw from any of them. Program start-up goes through vozRoutes, which fills the
 * dependencies and registers everything.
 */
#include "dictation/vozroutes.h"

#include "common/fs.h"
#include "dictation/cpu.h"
#include "dictation/sessroutes.h"
#include "dictation/vozlog.h"
#include "dictation/vozproc.h"

namespace qm {

Json vozStatus(const vozRouteDeps& d) {
  Json modelos = Json::array();
  for (const auto& m : d.models->catalogue())
    modelos.push_back({{"id", m.ID}, {"nome", m.Nome}, {"mb", m.MB}, {"tem", d.models->tem(m)}});
  vozDL dl = d.models->dl();
  return Json{{"ok", fs::exists(d.helperPath())},
              {"cpu", d.cpu()},
              {"nucleos", d.logical},
              {"padrao", vozPadrao(d.logical)},
              {"modelos", modelos},
              {"dl", {{"running", dl.running}, {"id", dl.id}, {"pct", dl.pct}, {"err", dl.err}}}};
}

void handleVozStatus(Call& c, const vozRouteDeps& d) { jsonOut(c.res, vozStatus(d)); }

void handleVozBaixar(Call& c, const vozRouteDeps& d) {
  const vozModelo* m = d.models->find(c.query("m"));
  if (!m) return jsonOut(c.res, Json{{"ok", false}, {"err", "modelo desconhecido"}});
  // A model already present is not fetched again; the reply is then just the status.
  if (!d.models->tem(*m)) d.models->baixar(*m);
  jsonOut(c.res, vozStatus(d));
}

void handleVozApagar(Call& c, const vozRouteDeps& d) {
  if (const vozModelo* m = d.models->find(c.query("m"))) {
    std::string path = d.models->path(*m);
    // The pool compares workers by model path, not by id. The worker must end first, since a file
    // it holds open could refuse deletion.
    d.pool->endModel(path);
    (void)fs::remove(path);  // a failure shows as the model still present
  }
  jsonOut(c.res, vozStatus(d));
}

void vozModelRoutes(const RouteFn& route, const vozRouteDeps& d) {
  // Each handler copies d, but its models and pool pointers must outlive the routes.
  route("/api/voz/status", [d](Call& c) { handleVozStatus(c, d); });
  route("/api/voz/baixar", [d](Call& c) { handleVozBaixar(c, d); });
  route("/api/voz/apagar", [d](Call& c) { handleVozApagar(c, d); });
}

void vozRoutes(const RouteFn& route) {
  vozLogOn();
  vozIdleReaper();
  vozRouteDeps d;
  d.models = &vozTheModels();
  d.pool = &vozThePool();
  d.helperPath = [] { return vozHelperPath(); };
  d.cpu = [] { return vozCPU(); };
  d.logical = logicalProcessors();
  vozModelRoutes(route, d);
  vozSessionRoutes(route, vozSessionRouteDeps{d.models, d.logical, nullptr});
}

}  // namespace qm
