/*
 * Holds one process-wide log file and one optional hook behind a single mutex, and hands each
 * finished line to whichever of them is set. logln asks active() first, so it formats nothing
 * while neither is set.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>

#include "common/clock.h"
#include "common/logfile.h"

namespace qm {

namespace {
std::mutex logMu;  // guards the file and the hook
LogFile* logFile = nullptr;
std::function<void(const std::string&)> logHook;
}  // namespace

bool logOpen(const std::string& path) {
  auto f = LogFile::create(path);
  std::lock_guard lock(logMu);
  if (!f) return false;
  // The old file goes only once the new one is open; a failed open leaves the current log in use.
  delete logFile;
  logFile = f.release();
  return true;
}

bool logIsOpen() {
  std::lock_guard lock(logMu);
  return logFile != nullptr;
}

void logWrite(const std::string& line) {
  std::lock_guard lock(logMu);
  // The hook runs with logMu held, and the mutex is not recursive, so a hook must not log or call
  // logSetHook itself.
  if (logHook) logHook(line);
  if (logFile) logFile->write(line);
}

void logSetHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(logMu);
  logHook = std::move(hook);
}

std::string logTimeOfDay() {
  LocalTime t = localNow();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

namespace logdetail {
void put(std::string& s, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  s.append(buf);
}
bool active() {
  std::lock_guard lock(logMu);
  return logFile != nullptr || static_cast<bool>(logHook);
}
}  // namespace logdetail

}  // namespace qm
