/*
 * Keeps at most one speech worker in the slot cur, guarded by mu, and lends it out as a
 * shared_ptr, so a caller may still hold a worker that has left the slot. Requests fill or replace
 * the slot; drops, model removal and the reaper thread empty it. The reaper's stop flag has its
 * own mutex, stopMu.
 */
#include "dictation/vozpool.h"

#include <exception>

#include "dictation/session.h"
#include "dictation/vozlog.h"

namespace qm {

vozPool::vozPool(vozStarter start, std::function<bool()> busy, std::chrono::milliseconds tick,
                 std::chrono::milliseconds idle)
    : start_(std::move(start)), busy_(busy ? std::move(busy) : vozBusy), tick_(tick), idle_(idle) {}

vozPool::~vozPool() {
  {
    std::lock_guard lk(stopMu);
    stopping_ = true;
  }
  stopCv.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

Result<std::shared_ptr<vozProc>> vozPool::get(const std::string& model) {
  std::lock_guard lk(mu);
  if (cur && cur->model() == model && !cur->broken()) return cur;
  if (cur) {
    // The old worker is ended before the new start; if that start fails, the slot stays empty.
    cur->kill();
    cur.reset();
  }
  auto p = start_(model);
  if (!p) return p;
  cur = *p;
  return cur;
}

void vozPool::drop(const std::shared_ptr<vozProc>& p) {
  if (!p) return;
  {
    std::lock_guard lk(mu);
    // A late drop of an old worker must not empty the slot of its successor.
    if (cur == p) cur.reset();
  }
  // Ending can wait for the process to exit, so it happens outside mu.
  p->kill();
}

void vozPool::endModel(const std::string& model) {
  std::lock_guard lk(mu);
  if (cur && cur->model() == model) {
    cur->kill();
    cur.reset();
  }
}

std::shared_ptr<vozProc> vozPool::current() {
  std::lock_guard lk(mu);
  return cur;
}

std::optional<std::shared_ptr<vozProc>> vozPool::tryCurrent() {
  std::unique_lock lk(mu, std::try_to_lock);
  if (!lk.owns_lock()) return std::nullopt;
  return cur;
}

bool vozPool::reapOnce() {
  std::shared_ptr<vozProc> gone;
  {
    std::lock_guard lk(mu);
    // Exactly idle_ is still kept: with 180 s, the worker goes only past 180 s. busy_ runs under
    // mu, so it must not call into this pool.
    if (!cur || std::chrono::steady_clock::now() - cur->used() <= idle_ || busy_()) return false;
    gone = std::move(cur);
    cur.reset();
  }
  gone->kill();
  vozLog("voz: motor desligado (sem uso)");
  return true;
}

void vozPool::startReaper() {
  std::lock_guard lk(stopMu);
  if (reaper_.joinable() || stopping_) return;
  reaper_ = std::thread([this] {
    for (;;) {
      // Caught inside the loop, so one failed tick does not end the reaper.
      try {
        {
          std::unique_lock lk(stopMu);
          if (stopCv.wait_for(lk, tick_, [this] { return stopping_; })) return;
        }
        reapOnce();
      } catch (const std::exception& e) {
        vozLog("voz: pane", e.what());
      } catch (...) {
        vozLog("voz: pane", "desconhecida");
      }
    }
  });
}

vozPool& vozThePool() {
  // Never destroyed: the reaper runs until the program ends, and a worker
  // still running then loses its input and ends by itself.
  static vozPool* pool = new vozPool([](const std::string& model) { return vozStartProc(model); });
  return *pool;
}

Result<std::shared_ptr<vozProc>> vozGetProc(const std::string& model) { return vozThePool().get(model); }
void vozDropProc(const std::shared_ptr<vozProc>& p) { vozThePool().drop(p); }
void vozIdleReaper() { vozThePool().startReaper(); }

}  // namespace qm
