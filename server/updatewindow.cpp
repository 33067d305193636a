#include "server/updatewindow.h"

namespace qm {

// No window until signed updates land.
std::optional<std::string> updateAllowedHash(const std::string&) { return std::nullopt; }

}  // namespace qm
