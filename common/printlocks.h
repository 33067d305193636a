#pragma once
// The locks of the two notebook files the capture code shares with the page:
// the print queue "data/prints-fila.jsonl" (printsQueueMu) and the print
// configuration "data/print-config.json" (printCfgMu). The two are never held
// together. They live here, below the capture code and the server's file API,
// which both take them. Both are held across file writes (a write may wait
// for an antivirus), so nothing that must answer at once takes them: the
// mouse hook reads the print configuration's published record instead.
#include <mutex>
#include <string_view>

namespace qm {

std::mutex& printsQueueMu();
std::mutex& printCfgMu();
// The lock a write, append or delete of the normalised path must hold: one of
// the two above, or none.
std::mutex* printLockFor(std::string_view normalisedPath);

}  // namespace qm
