/*
 * Asks Windows for the Local AppData folder by its id.
 */
#include <windows.h>
#include <shlobj.h>

#include "common/win/win32.h"
#include "host/legacyos.h"

namespace qm {

std::string knownLocalAppData() { return knownFolder(FOLDERID_LocalAppData); }

}  // namespace qm
