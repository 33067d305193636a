#pragma once
// The program's event hub: named events ("print", "close", ...) offered to
// every subscriber (each page connected to the event stream). Each subscriber
// has a queue of 4 names; a full queue drops the event for that one only.
// Offering never waits. Any floor publishes here; the server's event stream
// ("/api/events", server/eventstream.h) is the subscriber.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qm {

class EventHub {
 public:
  struct Subscriber {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;  // at most limit names
    size_t limit = kQueueSize;
  };
  static constexpr size_t kQueueSize = 4;

  void notifyEvent(const std::string& name);
  // "close" to every subscriber; false (nothing sent) when there is none.
  bool notifyClose();
  bool hasSubscribers();
  int sseClients();

  // A page's queue holds kQueueSize names; a recorder in a test may ask for more.
  std::shared_ptr<Subscriber> subscribe(size_t limit = kQueueSize);
  void unsubscribe(const std::shared_ptr<Subscriber>& s);

 private:
  void offer(const std::string& name);

  std::mutex sseMu;  // guards subs_; leaf lock
  std::set<std::shared_ptr<Subscriber>> subs_;
};

// The program's one hub.
EventHub& events();
inline void notifyEvent(const std::string& name) { events().notifyEvent(name); }
inline bool notifyClose() { return events().notifyClose(); }
inline bool hasSubscribers() { return events().hasSubscribers(); }
inline int sseClients() { return events().sseClients(); }

}  // namespace qm
