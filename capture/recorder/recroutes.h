#pragma once
// The recorder's routes: "/api/rec/state", "/api/rec/start",
// "/api/rec/status", "/api/rec/prepare".
#include "server/http.h"

namespace qm {

// query "on": only "1" lets the page take over the record key.
void handleRecState(Call& c);
// Start or stop from the page on the main thread; answers the state as it
// was before the main thread acts.
void handleRecStart(Call& c);
void handleRecStatus(Call& c);
// Begins a preparation on a background task (unless ready or running).
void handleRecPrepare(Call& c);

}  // namespace qm
