#pragma once
// The AI runtime's platform: the executable's places, hidden child processes,
// the installer's download and signature check.
#include <string>

#include "common/result.h"
#include "server/ai.h"

namespace qm {

// The program's runtime deps: the runtime at http://127.0.0.1:11434, the
// installer from the installer host into dataDir.
AiDeps systemAiDeps(const std::string& dataDir);
// The installer's Authenticode signature, signed by "Ollama" (Windows only;
// elsewhere it always fails).
Status verifyOllamaInstaller(const std::string& path);

}  // namespace qm
