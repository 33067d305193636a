#pragma once
// The dictation session's audio source. The program's only source is the
// default microphone (16 kHz, mono, 16-bit, ten queued 100 ms buffers that the
// session collects when it polls); tests put another source in its place.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace qm {

// An audio source: 16 kHz mono samples in -1..1.
class vozFonte {
 public:
  virtual ~vozFonte() = default;
  // The samples gathered since the last call (possibly none). An error comes
  // with the samples read before it, in the same call.
  struct leitura {
    std::vector<float> samples;
    std::string err;  // empty: no error
  };
  virtual leitura Read() = 0;
  // Releases the source; a second call does nothing.
  virtual void Close() = 0;
};

// The session's way to its source; by default the microphone (vozMicOpen).
// Set it before a session starts (tests).
using vozAbridor = std::function<Result<std::unique_ptr<vozFonte>>()>;
extern vozAbridor vozAbrirFonte;

// The default microphone, open and recording.
Result<std::unique_ptr<vozFonte>> vozMicOpen();

// The user's text for a failed wave-input call; operation is one of
// "abrir", "preparar", "buffer", "começar", "continuar".
std::string mmErr(const std::string& operation, unsigned code);

}  // namespace qm
