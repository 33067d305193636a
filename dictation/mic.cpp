/*
 * Holds the replaceable function that supplies a session's audio source, and words wave-input
 * error codes for the user in Portuguese.
 */
#include "dictation/mic.h"

#include <cstdio>

namespace qm {

// vozMicOpen runs only when this function is called, so assigning another one beforehand keeps the
// microphone closed.
vozAbridor vozAbrirFonte = [] { return vozMicOpen(); };

std::string mmErr(const std::string& operation, unsigned code) {
  switch (code) {
    case 2:  // MMSYSERR_BADDEVICEID
      return "nenhum microfone encontrado (" + operation + ")";
    case 4:  // MMSYSERR_ALLOCATED
      return "o microfone está ocupado por outro programa (" + operation + ")";
    case 6:  // MMSYSERR_NODRIVER
      return "nenhum microfone encontrado — conecte um microfone (" + operation + ")";
    case 7:  // MMSYSERR_NOMEM
      return "memória insuficiente para o microfone (" + operation + ")";
    case 32:  // WAVERR_BADFORMAT
      return "o microfone não aceita gravar em 16 kHz (" + operation + ")";
    default:
      // Codes without a text of their own keep their number in the message.
      return "o Windows não liberou o microfone (" + operation + ", código " + std::to_string(code) + ")";
  }
}

}  // namespace qm
