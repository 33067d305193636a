#pragma once
// The worker dictation's routes under "/api/voz/": the models' status,
// download and deletion. Registering them also switches the dictation log on
// and starts the worker's idle reaper.
#include <functional>
#include <string>

#include "common/json.h"
#include "dictation/models.h"
#include "dictation/vozpool.h"
#include "server/http.h"

namespace qm {

// What the model routes work on; tests give their own.
struct vozRouteDeps {
  vozModels* models = nullptr;
  vozPool* pool = nullptr;
  std::function<std::string()> helperPath;  // the worker file of this computer
  std::function<std::string()> cpu;         // "avx2" or "base"
  unsigned logical = 1;                     // logical processors
};

Json vozStatus(const vozRouteDeps& d);

void handleVozStatus(Call& c, const vozRouteDeps& d);
void handleVozBaixar(Call& c, const vozRouteDeps& d);
void handleVozApagar(Call& c, const vozRouteDeps& d);

// Registers "/api/voz/status", "/api/voz/baixar" and "/api/voz/apagar" in
// this order, on d.
void vozModelRoutes(const RouteFn& route, const vozRouteDeps& d);

// The program's registration: the log on, the idle reaper started, then the
// model routes on the program's models and pool, then the session routes.
void vozRoutes(const RouteFn& route);

}  // namespace qm
