/*
 * Works out the taskbar identity of a window and picks out the satellite windows that appeared
 * since the last scan.
 */
#include "host/taskbar_core.h"

#include "common/fs.h"

namespace qm {

std::vector<identityProp> identityProps(const std::string& exe, bool memotab) {
  std::string relaunch = "\"" + exe + "\"";
  if (memotab) relaunch += " --memotab";
  return {
      {2, relaunch},
      {4, memotab ? "memotab" : "Quillmark"},
      {3, exe + (memotab ? ",-2" : ",-1")},
      {5, std::string(memotab ? kMemotabAppID : kMainAppID)},
  };
}

std::string identityExe(const std::string& programDir, const std::string& runningExe,
                        const std::function<bool(const std::string&)>& exists) {
  std::string p = fs::join(programDir, "Quillmark.exe");
  return exists(p) ? p : runningExe;
}

bool isSatellite(std::string_view title) {
  // U+2063 takes three UTF-8 bytes, so six bytes are compared.
  return title.ends_with("\xE2\x81\xA3\xE2\x81\xA3");
}

std::vector<std::uintptr_t> SatelliteBook::step(const std::vector<std::uintptr_t>& found) {
  std::vector<std::uintptr_t> fresh;
  // insert reports true only for a handle not yet known, so a duplicate within one scan is
  // returned once.
  for (auto w : found)
    if (known_.insert(w).second) fresh.push_back(w);
  std::set<std::uintptr_t> seen(found.begin(), found.end());
  // Windows reuses handle values; a stale one kept here would hide a new window.
  std::erase_if(known_, [&](std::uintptr_t w) { return !seen.count(w); });
  return fresh;
}

}  // namespace qm
