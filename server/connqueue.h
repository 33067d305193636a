#pragma once
// The server's connection tasks: one thread per connection, since event
// streams, dialogs and long copies hold theirs for as long as they last (a
// fixed pool would starve). A few idle threads are kept ready, and new ones
// are started by a thread of its own, so that the accept loop only queues a
// connection and never waits for a thread to start (about 9 ms each under
// Wine: a burst of connections would otherwise hold every later one back).
#include <functional>
#include <memory>

#include <httplib.h>

namespace qm {

// Runs a function on a new thread of its own (startDetached by default).
using ThreadStarter = std::function<void(std::function<void()>)>;

class ConnectionQueue final : public httplib::TaskQueue {
 public:
  static constexpr int kSpare = 4;

  explicit ConnectionQueue(int spare = kSpare, ThreadStarter start = nullptr);
  ~ConnectionQueue() override;
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  // Hands fn to an idle thread; never starts a thread itself.
  void enqueue(std::function<void()> fn) override;
  // No more spare threads; waits up to 5 s for the connections still being
  // served. Threads still busy after that finish on their own.
  void shutdown() override;

  // Threads waiting for a connection.
  int idle() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace qm
