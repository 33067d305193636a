#pragma once
// The locks of the two notebook files the capture code shares with the page:
// the print queue "data/prints-fila.jsonl" (printsQueueMu) and the print
// configuration "data/print-config.json" (printCfgMu). The capture code owns
// them and hands them over with setPrintLocks; until it does, locks of this
// file stand in.
#include <mutex>
#include <string_view>

namespace qm {

void setPrintLocks(std::mutex* printsQueue, std::mutex* printCfg);
// The lock a write, append or delete of the normalised path must hold: one of
// the two above, or none.
std::mutex* printLockFor(std::string_view normalisedPath);

}  // namespace qm
