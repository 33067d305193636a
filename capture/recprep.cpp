#include "capture/recprep.h"

namespace qm {

void recAutoPrepare() {}

}  // namespace qm
