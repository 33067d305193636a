// The server's connection tasks: idle threads kept ready, no thread ever
// started on the accepting thread, and a thread for every connection however
// long each one lasts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/thread.h"
#include "server/connqueue.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Waits until cond holds, at most limit.
template <class F>
bool waitFor(F cond, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A thread starter that can be held shut, as a slow thread start would be,
// and that notes the threads it was called on.
struct HeldStarter {
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  std::set<std::thread::id> callers;

  ThreadStarter fn() {
    return [this](std::function<void()> body) {
      {
        std::unique_lock l(mu);
        callers.insert(std::this_thread::get_id());
        cv.wait(l, [&] { return open; });
      }
      startDetached(std::move(body));
    };
  }
  void set(bool o) {
    std::lock_guard l(mu);
    open = o;
    cv.notify_all();
  }
};

// Tasks that stay running until released.
struct Held {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool released = false;

  std::function<void()> task() {
    return [this] {
      std::unique_lock l(mu);
      ++running;
      cv.notify_all();
      cv.wait(l, [&] { return released; });
      --running;
    };
  }
  int count() {
    std::lock_guard l(mu);
    return running;
  }
  void release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(ConnectionQueue, AcceptingNeverWaitsForAThreadToStart) {
  HeldStarter starter;
  Held held;
  ConnectionQueue q(3, starter.fn());
  ASSERT_TRUE(waitFor([&] { return q.idle() == 3; })) << q.idle();

  // Every thread start now hangs. Three connections still go straight to the
  // idle threads, and queuing them returns at once.
  starter.set(false);
  std::atomic<bool> queued{false};
  std::thread::id acceptor;
  std::thread accept([&] {
    acceptor = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) q.enqueue(held.task());
    queued = true;
  });
  EXPECT_TRUE(waitFor([&] { return queued.load(); }, 30s)) << "queuing waited for a thread start";
  EXPECT_TRUE(waitFor([&] { return held.count() == 3; }, 30s)) << held.count();

  starter.set(true);
  accept.join();
  {
    std::lock_guard l(starter.mu);
    EXPECT_EQ(starter.callers.count(acceptor), 0u);
  }
  held.release();

  // A task that throws ends alone; the next one is served.
  std::atomic<bool> served{false};
  q.enqueue([] { throw std::runtime_error("conexão quebrada"); });
  q.enqueue([&] { served = true; });
  EXPECT_TRUE(waitFor([&] { return served.load(); }));
  q.shutdown();
}

TEST(ConnectionQueue, EveryConnectionGetsAThreadOfItsOwn) {
  // Twenty connections that all stay open (event streams) with two spare
  // threads: each still gets a thread, and all run at once.
  Held held;
  ConnectionQueue q(2);
  for (int i = 0; i < 20; ++i) q.enqueue(held.task());
  EXPECT_TRUE(waitFor([&] { return held.count() == 20; })) << held.count();
  held.release();
  EXPECT_TRUE(waitFor([&] { return held.count() == 0; }));
  // The threads beyond the spares end once their connections have.
  EXPECT_TRUE(waitFor([&] { return q.idle() == 2; })) << q.idle();
  q.shutdown();
}

}  // namespace
}  // namespace qm
