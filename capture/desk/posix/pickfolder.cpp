#include "capture/desk/pickfolder.h"

namespace qm {

// The native build has no dialogs: as if the user cancelled.
std::string pickFolder(const std::string&) { return ""; }

}  // namespace qm
