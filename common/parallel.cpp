#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread.h"

namespace qm {

namespace {

// The workers wait for a job, take indices from a shared counter until none
// is left, and report back. The pool is never destroyed: its threads wait
// until the process ends, and nothing of it runs after main returns.
class Pool {
 public:
  void run(size_t count, size_t maxThreads, const std::function<void(size_t)>& fn) {
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
      for (size_t i = 0; i < count; ++i) fn(i);
      return;
    }
    size_t helpers = std::min(std::min(count, maxThreads) - 1, ensureWorkers(std::min(count, maxThreads) - 1));
    if (helpers == 0) {
      running_.store(false, std::memory_order_release);
      for (size_t i = 0; i < count; ++i) fn(i);
      return;
    }
    {
      std::lock_guard l(mu_);
      fn_ = &fn;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      wanted_ = helpers;
      busy_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    take(fn, count);
    // fn lives on the caller's stack: every worker that joined must be done.
    std::unique_lock l(mu_);
    wanted_ = 0;  // latecomers skip this job
    done_.wait(l, [&] { return busy_ == 0; });
    fn_ = nullptr;
    running_.store(false, std::memory_order_release);
  }

 private:
  void take(const std::function<void(size_t)>& fn, size_t count) {
    for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i);
  }

  // Starts workers up to n (fewer where no thread can be had); answers how
  // many there are.
  size_t ensureWorkers(size_t n) {
    std::lock_guard l(mu_);
    while (workers_ < n) {
      try {
        startDetached([this] { loop(); });
      } catch (...) {
        break;
      }
      ++workers_;
    }
    return workers_;
  }

  void loop() {
    unsigned long long seen = 0;
    std::unique_lock l(mu_);
    for (;;) {
      wake_.wait(l, [&] { return generation_ != seen; });
      seen = generation_;
      if (wanted_ == 0 || !fn_) continue;
      --wanted_;
      ++busy_;
      const std::function<void(size_t)>* fn = fn_;
      size_t count = count_;
      l.unlock();
      take(*fn, count);
      l.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::atomic<bool> running_{false};  // a job is on the workers
  std::mutex mu_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* fn_ = nullptr;
  size_t count_ = 0, wanted_ = 0, busy_ = 0, workers_ = 0;
  unsigned long long generation_ = 0;
  std::atomic<size_t> next_{0};
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void parallelFor(size_t count, size_t maxThreads, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  if (count == 1 || maxThreads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  pool().run(count, maxThreads, fn);
}

}  // namespace qm
