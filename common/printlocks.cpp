/*
 * Hands out two process-wide mutexes, made on first use, and picks one by exact comparison with
 * the normalised path.
 */
#include "common/printlocks.h"

namespace qm {

std::mutex& printsQueueMu() {
  static std::mutex mu;
  return mu;
}

std::mutex& printCfgMu() {
  static std::mutex mu;
  return mu;
}

std::mutex* printLockFor(std::string_view normalisedPath) {
  if (normalisedPath == "data/prints-fila.jsonl") return &printsQueueMu();
  if (normalisedPath == "data/print-config.json") return &printCfgMu();
  return nullptr;
}

}  // namespace qm
