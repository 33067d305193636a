/*
 * Accepts an installer only if authenticodeOK passes it for the publisher "Ollama".
 */
#include "server/aisystem.h"
#include "server/authenticode.h"

namespace qm {

Status verifyOllamaInstaller(const std::string& path) { return authenticodeOK(path, {"Ollama"}); }

}  // namespace qm
