// The native tree has no Windows speech recognizer.
#include "dictation/voice.h"

namespace qm {

void voiceStartSystemListener(voiceHub& hub, std::uint64_t gen, const std::string&) {
  hub.set(gen, "error", "este Windows não tem o reconhecimento de fala");
}

}  // namespace qm
