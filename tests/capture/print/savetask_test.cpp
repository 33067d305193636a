/*
 * Checks how save tasks are spread over threads: saves overlap, finished threads wait for more
 * work, and an exception ends neither the program nor later saves. Tasks report through a board
 * guarded by one mutex, and the waits have a ten-second limit, so a fault shows as a failed check
 * instead of a hang.
 */
#include "capture/print/savetask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// What the save tasks report back, under one lock.
struct board {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  std::set<std::thread::id> threads;

  // The condition is tested with the lock held, so it may read the fields directly but must not
  // lock mu again.
  template <class P>
  bool waitFor(P pred, std::chrono::seconds limit = 10s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, pred);
  }
};

// Polls the count, as a thread gives the test no signal when it parks.
bool parkedWithin(int n) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (parkedSaveThreads() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(SaveTask, SavesRunAtOnceOnThreadsThatStayForTheNext) {
  board b;
  // Each of two saves waits until the other has started: should one wait
  // behind the other, neither would finish.
  for (int i = 0; i < 2; ++i) {
    runSaveTask([&b] {
      std::unique_lock lk(b.mu);
      ++b.started;
      b.threads.insert(std::this_thread::get_id());
      b.cv.notify_all();
      // Waiting releases the lock, which lets the other task enter and raise started. A task
      // counts as finished only if both met.
      if (b.cv.wait_for(lk, 10s, [&] { return b.started == 2; })) ++b.finished;
      b.cv.notify_all();
    });
  }
  ASSERT_TRUE(b.waitFor([&] { return b.finished == 2; }));
  EXPECT_EQ(b.threads.size(), 2u);

  // The two threads park, and the next save runs on one of them.
  ASSERT_TRUE(parkedWithin(kParkedSaveThreads));
  std::set<std::thread::id> before = b.threads;
  runSaveTask([&b] {
    std::lock_guard lk(b.mu);
    b.threads.insert(std::this_thread::get_id());
    ++b.finished;
    b.cv.notify_all();
  });
  ASSERT_TRUE(b.waitFor([&] { return b.finished == 3; }));
  // Inserting a known thread id leaves the set as it was, while a newly created thread would make
  // it larger.
  EXPECT_EQ(b.threads, before);
}

TEST(SaveTask, AThrowingSaveIsLoggedAndTheNextStillRuns) {
  std::mutex logMu;
  std::vector<std::string> logged;
  logSetHook([&](const std::string& l) {
    std::lock_guard lk(logMu);
    logged.push_back(l);
  });
  board b;
  // One standard exception, whose text is logged, and one plain int, which carries no text and
  // gets the general wording.
  runSaveTask([] { throw std::runtime_error("disco cheio"); });
  runSaveTask([] { throw 7; });
  runSaveTask([&b] {
    std::lock_guard lk(b.mu);
    ++b.finished;
    b.cv.notify_all();
  });
  ASSERT_TRUE(b.waitFor([&] { return b.finished == 1; }));
  auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      // The third task may finish before the other two have logged, so the lines are awaited
      // separately.
      std::lock_guard lk(logMu);
      if (logged.size() >= 2 || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // The hook refers to local variables, so it is removed before they go out of scope.
  logSetHook(nullptr);
  std::vector<std::string> tails;
  // Drops everything up to the first space, then sorts, because the two tasks may log in either
  // order.
  for (const std::string& l : logged) tails.push_back(l.substr(l.find(' ') + 1));
  std::sort(tails.begin(), tails.end());
  EXPECT_EQ(tails, (std::vector<std::string>{"print save: disco cheio\n", "print save: falha inesperada\n"}));
}

}  // namespace
}  // namespace qm
