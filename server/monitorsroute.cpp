/*
 * Answers with the monitor list as JSON, without looking at the request.
 */
#include "server/monitorsroute.h"

#include "common/monitors.h"

namespace qm {

void handleMonitors(Call& c) { jsonOut(c.res, monitorsJson(monitors())); }

}  // namespace qm
