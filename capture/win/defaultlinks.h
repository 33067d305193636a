#pragma once
// The capture feature put together: the links (capture/print/win/links.h)
// filled with every room's real functions.
#include "capture/print/win/links.h"

namespace qm {

// The rooms' real functions where they are built; the rest stay empty. Hands
// the recorder its window work on the way (recInstall).
captureLinks defaultLinks();
// links() = defaultLinks(); at start-up, before the main window exists.
void installCaptureLinks();

}  // namespace qm
