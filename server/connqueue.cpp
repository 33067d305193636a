#include "server/connqueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "common/log.h"
#include "common/thread.h"

namespace qm {

namespace {
// No task ended for this long while others wait: the running ones are long.
constexpr auto kBusyFor = std::chrono::milliseconds(25);
}  // namespace

// Shared with every thread of the queue, so that it outlives the queue object
// (the server drops the queue while connections may still be served).
struct ConnectionQueue::State {
  ThreadStarter start;
  int spare = 0;

  mutable std::mutex mu;
  std::condition_variable work;   // a task came, or the queue stops
  std::condition_variable grow;   // fewer threads wait than are wanted
  std::condition_variable quiet;  // no task runs or waits
  std::deque<std::function<void()>> tasks;
  int idle = 0;      // threads waiting for a task
  int starting = 0;  // threads asked for that do not wait yet
  int active = 0;    // tasks being run
  bool stopping = false;
  std::chrono::steady_clock::time_point lastEnd{};  // when a task last ended

  // Whether to start another thread now; otherwise when to look again. With
  // nothing waiting, threads are started until the spares wait. A waiting
  // task gets a new thread once no task has ended for a while: the running
  // ones hold long connections (streams). While tasks keep ending, the
  // threads there are take the queue in turn: under Wine a thread start costs
  // more than a short connection, and a burst of them would slow every other.
  bool wanted(std::chrono::steady_clock::time_point& lookAgain) const {
    if (tasks.empty()) return !stopping && idle + starting < spare;
    if (static_cast<size_t>(idle + starting) >= tasks.size()) return false;
    lookAgain = lastEnd + kBusyFor;
    return std::chrono::steady_clock::now() >= lookAgain;
  }

  static void worker(const std::shared_ptr<State>& s) {
    std::unique_lock l(s->mu);
    --s->starting;
    for (;;) {
      ++s->idle;
      s->work.wait(l, [&] { return s->stopping || !s->tasks.empty(); });
      --s->idle;
      if (s->tasks.empty()) break;  // stopping
      std::function<void()> fn = std::move(s->tasks.front());
      s->tasks.pop_front();
      ++s->active;
      s->grow.notify_one();
      l.unlock();
      try {
        fn();
      } catch (const std::exception& e) {
        logln("servidor: conexão:", e.what());  // that connection ends, nothing else
      } catch (...) {
        logln("servidor: conexão: falha inesperada");
      }
      fn = nullptr;  // the connection's own state goes before the thread waits again
      l.lock();
      --s->active;
      s->lastEnd = std::chrono::steady_clock::now();
      if (s->active == 0 && s->tasks.empty()) s->quiet.notify_all();
      // Enough threads wait already: this one ends.
      if (s->tasks.empty() && (s->stopping || s->idle + s->starting >= s->spare)) break;
    }
  }

  static void spawner(const std::shared_ptr<State>& s) {
    std::unique_lock l(s->mu);
    for (;;) {
      auto lookAgain = std::chrono::steady_clock::time_point::max();
      if (s->stopping && s->tasks.empty()) break;
      if (!s->wanted(lookAgain)) {
        if (lookAgain == std::chrono::steady_clock::time_point::max()) {
          s->grow.wait(l);
        } else {
          s->grow.wait_until(l, lookAgain);
        }
        continue;
      }
      ++s->starting;
      l.unlock();
      bool started = false;
      try {
        s->start([s] {
          try {
            worker(s);
          } catch (...) {
            logln("servidor: falha inesperada numa tarefa de conexão");
          }
        });
        started = true;
      } catch (const std::exception& e) {
        logln("servidor: não consegui iniciar uma tarefa de conexão:", e.what());
      }
      l.lock();
      if (!started) {
        --s->starting;
        // Tasks wait in the queue; try again a little later.
        s->grow.wait_for(l, std::chrono::milliseconds(100), [&] { return s->stopping && s->tasks.empty(); });
      }
    }
  }
};

ConnectionQueue::ConnectionQueue(int spare, ThreadStarter start) : s_(std::make_shared<State>()) {
  s_->spare = spare;
  s_->start = start ? std::move(start) : ThreadStarter([](std::function<void()> fn) { startDetached(std::move(fn)); });
  startDetached([s = s_] {
    try {
      State::spawner(s);
    } catch (...) {
      logln("servidor: falha inesperada ao iniciar tarefas de conexão");
    }
  });
}

ConnectionQueue::~ConnectionQueue() {
  std::lock_guard l(s_->mu);
  s_->stopping = true;
  s_->work.notify_all();
  s_->grow.notify_all();
}

void ConnectionQueue::enqueue(std::function<void()> fn) {
  std::lock_guard l(s_->mu);
  s_->tasks.push_back(std::move(fn));
  s_->work.notify_one();
  s_->grow.notify_one();
}

void ConnectionQueue::shutdown() {
  std::unique_lock l(s_->mu);
  s_->stopping = true;
  s_->work.notify_all();
  s_->grow.notify_all();
  s_->quiet.wait_for(l, std::chrono::seconds(5), [this] { return s_->active == 0 && s_->tasks.empty(); });
}

int ConnectionQueue::idle() const {
  std::lock_guard l(s_->mu);
  return s_->idle;
}

}  // namespace qm
