#pragma once
// The route table: every route of the program, in its fixed order, with the
// handlers of the server, the features and the host.
#include "server/server.h"

namespace qm {

void registerRoutes(ApiServer& s);

}  // namespace qm
