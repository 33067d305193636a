#pragma once
// Threads that run on their own, never joined. Start every such thread here,
// never with std::thread(...).detach() directly: with the Windows build's
// thread library, a thread that has already ended when detach() runs has its
// record recycled while it is still on its way out, and a thread started at
// that moment may lose its start argument (it never runs, or it crashes on a
// null pointer). Here the new thread waits until it has been detached, so it
// can never have ended by then.
#include <future>
#include <thread>
#include <utility>

namespace qm {

// Runs f on a thread of its own. Throws std::system_error, as std::thread
// does, when no thread can be had; f itself must not let anything escape.
template <class F>
void startDetached(F f) {
  std::promise<void> detached;
  std::thread t([f = std::move(f), go = detached.get_future()]() mutable {
    go.wait();
    f();
  });
  t.detach();
  detached.set_value();
}

}  // namespace qm
