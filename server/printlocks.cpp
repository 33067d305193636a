/*
 * Maps two normalised paths to mutexes through atomic pointers, so a lookup may run while
 * setPrintLocks changes them.
 */
#include "server/printlocks.h"

#include <atomic>

namespace qm {

namespace {
std::mutex ownQueue, ownCfg;
std::atomic<std::mutex*> queueMu{&ownQueue}, cfgMu{&ownCfg};
}  // namespace

void setPrintLocks(std::mutex* printsQueue, std::mutex* printCfg) {
  queueMu = printsQueue ? printsQueue : &ownQueue;
  cfgMu = printCfg ? printCfg : &ownCfg;
}

std::mutex* printLockFor(std::string_view normalisedPath) {
  if (normalisedPath == "data/prints-fila.jsonl") return queueMu.load();
  if (normalisedPath == "data/print-config.json") return cfgMu.load();
  return nullptr;
}

}  // namespace qm
