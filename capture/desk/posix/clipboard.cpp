#include "capture/desk/clipboard.h"

namespace qm {

// The native build has no system clipboard: nothing is ever set.
bool copyToClipboard(const capImg&) { return false; }
bool copyText(std::string_view) { return false; }
bool copyFiles(const std::vector<std::string>&) { return false; }

}  // namespace qm
