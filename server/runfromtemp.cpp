/*
 * Judges by lower-cased text alone: the temporary folder as a prefix, then known marks anywhere in
 * the path.
 */
#include "server/runfromtemp.h"

#include "common/utf.h"

namespace qm {

bool runningFromTemp(std::string_view programDir, std::string_view tempDir) {
  std::string dir = asciiLower(programDir);
  std::string tmp = asciiLower(tempDir);
  // An empty prefix would match every folder.
  if (!tmp.empty() && dir.starts_with(tmp)) return true;
  for (const char* mark : {"\\appdata\\local\\temp\\", ".zip", "\\temp\\rar$", "\\7z"})
    if (dir.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace qm
