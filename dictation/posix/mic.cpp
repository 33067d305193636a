#include "dictation/mic.h"

namespace qm {

// The native build has no wave input: tests give the session a source of
// their own through vozAbrirFonte.
Result<std::unique_ptr<vozFonte>> vozMicOpen() {
  return fail("nenhum microfone encontrado — conecte um microfone e tente de novo");
}

}  // namespace qm
