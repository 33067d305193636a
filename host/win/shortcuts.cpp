/*
 * Hands the program's path, data folder, Desktop and Programs folders to ensureSaleShortcutsIn, or
 * stops early when the program runs from the temp folder.
 */
#include "host/win/shortcuts.h"

#include <windows.h>
#include <knownfolders.h>

#include "common/appstate.h"
#include "common/utf.h"
#include "common/win/win32.h"
#include "host/shortcuts.h"
#include "server/runfromtemp.h"

namespace qm {

namespace {
std::string tempFolder() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // A too small buffer makes GetTempPathW return the size it needs, so a larger n gives an empty
  // string.
  return n && n <= MAX_PATH ? narrow(std::wstring_view(buf, n)) : std::string();
}
}  // namespace

void ensureSaleShortcuts() {
  ShortcutDeps d;
  d.fromTemp = runningFromTemp(app().programDir, tempFolder());
  if (d.fromTemp) return;
  d.exe = exePath();
  d.dataDir = app().dataDir;
  d.desktop = knownFolder(FOLDERID_Desktop);
  d.programs = knownFolder(FOLDERID_Programs);
  ensureSaleShortcutsIn(d);
}

}  // namespace qm
