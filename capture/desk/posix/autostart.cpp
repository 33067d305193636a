#include "capture/desk/autostart.h"

namespace qm {

// The native build has no login start.
bool autostartOn() { return false; }
Status setAutostart(bool) { return fail("não consegui abrir a configuração de inicialização do Windows"); }

}  // namespace qm
