#pragma once
// What the former-version import needs from the system: the known Local
// AppData folder, and folder entries with their modification times in
// milliseconds.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace qm {

// The per-user Local AppData folder as the shell knows it; "" when unknown.
std::string knownLocalAppData();

struct TimedEntry {
  std::string name;
  bool dir = false;         // a real folder; links and junctions are not followed
  std::int64_t mtimeMs = 0;  // Unix milliseconds
};
// The entries of a folder, without "." and "..".
Result<std::vector<TimedEntry>> listDirTimes(const std::string& path);

}  // namespace qm
