#include "server/aisystem.h"

namespace qm {

// Nothing here can check an Authenticode signature: never trusted.
Status verifyOllamaInstaller(const std::string&) { return fail("conferência de assinatura indisponível"); }

}  // namespace qm
