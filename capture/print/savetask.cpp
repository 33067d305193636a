#include "capture/print/savetask.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/thread.h"

namespace qm {

namespace {

struct saveRunner {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> jobs;  // handed to parked threads
  int parked = 0;                                    // parked threads no job has claimed yet
};

// Never destroyed: parked threads wait on it until the process ends.
saveRunner& runner() {
  static saveRunner* r = new saveRunner;
  return *r;
}

void runJob(std::move_only_function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    logln("print save:", e.what());
  } catch (...) {
    logln("print save:", "falha inesperada");
  }
}

void saveThread(std::move_only_function<void()> job) {
  saveRunner& r = runner();
  for (;;) {
    runJob(job);
    job = nullptr;  // the print's pixels go now, not when the next save comes
    std::unique_lock lk(r.mu);
    if (r.parked >= kParkedSaveThreads) return;
    ++r.parked;
    r.wake.wait(lk, [&] { return !r.jobs.empty(); });
    job = std::move(r.jobs.front());
    r.jobs.pop_front();
  }
}

}  // namespace

int parkedSaveThreads() {
  saveRunner& r = runner();
  std::lock_guard lk(r.mu);
  return r.parked;
}

void runSaveTask(std::move_only_function<void()> job) {
  saveRunner& r = runner();
  {
    std::lock_guard lk(r.mu);
    if (r.parked > 0) {
      --r.parked;
      r.jobs.push_back(std::move(job));
      r.wake.notify_one();
      return;
    }
  }
  // The new thread takes the job over once it runs; until then it stays
  // here, so that a thread that cannot start does not take the print along.
  auto held = std::make_unique<std::move_only_function<void()>>(std::move(job));
  auto* handed = held.get();
  try {
    startDetached([handed] {
      std::unique_ptr<std::move_only_function<void()>> own(handed);
      saveThread(std::move(*own));
    });
    (void)held.release();
  } catch (const std::exception& e) {
    logln("print save: tarefa não iniciada:", e.what());
    runJob(*held);
  }
}

}  // namespace qm
