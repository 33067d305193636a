/*
 * Builds the login command; the quotes keep a path with spaces as one argument.
 */
#include "capture/desk/autostart.h"

namespace qm {

std::string autostartCommand(const std::string& exePath) { return "\"" + exePath + "\" --bandeja"; }

}  // namespace qm
