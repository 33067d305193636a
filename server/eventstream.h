#pragma once
// The event stream ("/api/events"): named events to every connected page in
// the server-sent events format. Each page has a queue of 4 names; a full
// queue drops the event for that page only. Offering never waits.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "server/http.h"

namespace qm {

class EventHub {
 public:
  struct Subscriber {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;  // at most kQueueSize names
  };
  static constexpr size_t kQueueSize = 4;

  explicit EventHub(std::chrono::milliseconds pingEvery = std::chrono::seconds(20),
                    std::chrono::milliseconds peerCheckEvery = std::chrono::seconds(1))
      : pingEvery_(pingEvery), peerCheckEvery_(peerCheckEvery) {}

  void notifyEvent(const std::string& name);
  // "close" to every page; false (nothing sent) when no page is connected.
  bool notifyClose();
  bool hasSubscribers();
  int sseClients();

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& s);

  // The "/api/events" handler; the greeting carries modeText() at connection.
  Handler handler(std::function<std::string()> modeText);

 private:
  void offer(const std::string& name);

  std::mutex sseMu;  // guards subs_; leaf lock
  std::set<std::shared_ptr<Subscriber>> subs_;
  std::chrono::milliseconds pingEvery_;
  std::chrono::milliseconds peerCheckEvery_;
};

// The program's one hub.
EventHub& events();
inline void notifyEvent(const std::string& name) { events().notifyEvent(name); }
inline bool notifyClose() { return events().notifyClose(); }
inline bool hasSubscribers() { return events().hasSubscribers(); }
inline int sseClients() { return events().sseClients(); }

}  // namespace qm
