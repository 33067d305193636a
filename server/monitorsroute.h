#pragma once
#include "server/http.h"

namespace qm {
// "/api/monitors": the monitors in list order (any method, no parameters).
void handleMonitors(Call& c);
}  // namespace qm
