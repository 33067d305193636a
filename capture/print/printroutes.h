#pragma once
// The page's settings file and the print routes: "/api/config",
// "/api/print/config", "/api/print/pending", "/api/print/ack".
#include "server/http.h"

namespace qm {

// POST stores the page's own settings ("data/config-local.json"); other
// methods answer the file as it is, or {}.
void handleConfig(Call& c);
// POST replaces "data/print-config.json" and has the main thread apply it;
// every method answers {"autostart", "errors", "mode", "tray"}.
void handlePrintConfig(Call& c);
// The print queue's valid records, in file order.
void handlePrintPending(Call& c);
// Removes the records with the given ids from the print queue.
void handlePrintAck(Call& c);

}  // namespace qm
