/*
 * Keeps a counted mutex per key in one process-wide map, so writers of the same path wait for each
 * other while writers of different paths do not.
 */
#include "server/targetlocks.h"

#include <map>
#include <memory>
#include <mutex>

#include "common/utf.h"

namespace qm {

namespace {

struct Registry {
  std::mutex locksMu;
  std::map<std::string, std::pair<std::unique_ptr<std::mutex>, int>> locks;  // guarded by locksMu
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

TargetLock::TargetLock(const std::string& fullPath) : key_(asciiLower(fullPath)) {
  Registry& r = registry();
  std::mutex* mu;
  {
    std::lock_guard g(r.locksMu);
    auto& e = r.locks[key_];
    if (!e.first) e.first = std::make_unique<std::mutex>();
    // Counted before the wait, so a leaving holder cannot erase the mutex this thread is about to
    // lock.
    ++e.second;
    mu = e.first.get();
  }
  // Waits outside locksMu; otherwise one busy file would hold up every other.
  mu->lock();
  mu_ = mu;
}

TargetLock::~TargetLock() {
  Registry& r = registry();
  static_cast<std::mutex*>(mu_)->unlock();
  std::lock_guard g(r.locksMu);
  auto it = r.locks.find(key_);
  if (--it->second.second == 0) r.locks.erase(it);
}

}  // namespace qm
