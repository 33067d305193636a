// The native tree ships no worker: no digest is known, so none matches.
#include <string>

#include "dictation/vozproc.h"

namespace qm {

std::string vozDigestFor(const std::string&) { return ""; }

}  // namespace qm
