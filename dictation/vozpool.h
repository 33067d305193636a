#pragma once
// The single-slot worker pool: at most one worker alive, reused for its model,
// ended after it has been idle too long while no dictation work waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "dictation/vozproc.h"

namespace qm {

using vozStarter = std::function<Result<std::shared_ptr<vozProc>>(const std::string& model)>;

class vozPool {
 public:
  // start makes a ready worker for a model; busy tells whether dictation work
  // waits (the reaper then leaves the worker alone).
  explicit vozPool(vozStarter start, std::function<bool()> busy = nullptr,
                   std::chrono::milliseconds tick = std::chrono::seconds(30),
                   std::chrono::milliseconds idle = std::chrono::seconds(180));
  ~vozPool();
  vozPool(const vozPool&) = delete;
  vozPool& operator=(const vozPool&) = delete;

  // The worker for model: the current one when it serves that model and is
  // neither ended nor broken, else a new one (the old one is ended first).
  Result<std::shared_ptr<vozProc>> get(const std::string& model);
  // Removes the worker from the slot if it is there, then ends it.
  void drop(const std::shared_ptr<vozProc>& p);
  // Ends the current worker when it serves model (its file is about to go),
  // holding the pool lock so no new worker starts on it meanwhile.
  void endModel(const std::string& model);
  std::shared_ptr<vozProc> current();
  // The current worker (or null) without waiting for the slot: nullopt when
  // its lock is held, as it is across a whole start or end of a worker.
  std::optional<std::shared_ptr<vozProc>> tryCurrent();

  // One tick of the idle check: true when it ended the worker.
  bool reapOnce();
  // Runs the idle check every tick on a task of its own, until the pool goes.
  void startReaper();

 private:
  std::mutex mu;  // the slot; held across a whole start
  std::shared_ptr<vozProc> cur;
  vozStarter start_;
  std::function<bool()> busy_;
  std::chrono::milliseconds tick_, idle_;

  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping_ = false;
  std::thread reaper_;
};

// The program's pool, with the system's worker and the product's limits.
vozPool& vozThePool();
Result<std::shared_ptr<vozProc>> vozGetProc(const std::string& model);
void vozDropProc(const std::shared_ptr<vozProc>& p);
// Starts the program's idle reaper (once).
void vozIdleReaper();

}  // namespace qm
