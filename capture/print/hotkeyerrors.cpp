/*
 * Keeps one list for the whole process behind a mutex; setting replaces it entirely and reading
 * copies it under the lock.
 */
#include "capture/print/hotkeyerrors.h"

#include <mutex>

namespace qm {

namespace {
std::mutex hotkeyErrMu;
std::vector<std::string> hotkeyErrors;  // guarded by hotkeyErrMu
}  // namespace

void setHotkeyErrors(std::vector<std::string> list) {
  std::lock_guard l(hotkeyErrMu);
  hotkeyErrors = std::move(list);
}

std::vector<std::string> getHotkeyErrors() {
  std::lock_guard l(hotkeyErrMu);
  return hotkeyErrors;
}

}  // namespace qm
