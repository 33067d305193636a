#pragma once
// The result card's routes under "/api/snip/": the card page reads its print,
// moves and resizes its window, and passes the user's choice on to the
// notebook page as commands.
#include "server/http.h"

namespace qm {

void handleSnipCmds(Call& c);
void handleSnipInfo(Call& c);
void handleSnipDrag(Call& c);
void handleSnipGrab(Call& c);
void handleSnipMove(Call& c);
void handleSnipAct(Call& c);

// Registers the six routes above through route, in their order.
void snipAPI(const RouteFn& route);

}  // namespace qm
