#pragma once
// The dictation session's routes: "/api/voz/start", "/api/voz/poll",
// "/api/voz/stop" and "/api/voz/privacidade".
#include "dictation/models.h"
#include "server/http.h"
#include "server/launcher.h"

namespace qm {

// What the session routes work on; tests give their own.
struct vozSessionRouteDeps {
  vozModels* models = nullptr;
  unsigned logical = 1;          // logical processors (the default model)
  Launcher* launcher = nullptr;  // opens the privacy settings
};

void handleVozStart(Call& c, const vozSessionRouteDeps& d);
void handleVozPoll(Call& c);
void handleVozStop(Call& c);
void handleVozPrivacidade(Call& c, const vozSessionRouteDeps& d);

// Registers the four routes in this order, on d.
void vozSessionRoutes(const RouteFn& route, const vozSessionRouteDeps& d);

}  // namespace qm
