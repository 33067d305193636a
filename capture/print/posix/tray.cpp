#include "capture/print/tray.h"

namespace qm {

// The native build has no notification area: there is never an icon to
// show a balloon on.
void trayBalloon(const std::string&, const std::string&) {}

}  // namespace qm
