/*
 * Keeps the set of subscriber queues and copies an offered name into each one that has room,
 * waking one waiter per queue. offer takes sseMu first and a subscriber's mu second, so code
 * holding a mu must not call into the hub.
 */
#include "common/events.h"

namespace qm {

EventHub& events() {
  static EventHub hub;
  return hub;
}

void EventHub::offer(const std::string& name) {
  std::lock_guard lock(sseMu);
  for (const auto& s : subs_) {
    std::lock_guard q(s->mu);
    if (s->queue.size() < s->limit) {
      s->queue.push_back(name);
      s->cv.notify_one();
    }
  }
}

void EventHub::notifyEvent(const std::string& name) { offer(name); }

bool EventHub::notifyClose() {
  {
    std::lock_guard lock(sseMu);
    if (subs_.empty()) return false;
  }
  // The lock above has to end first, because offer locks the same non-recursive mutex.
  offer("close");
  return true;
}

bool EventHub::hasSubscribers() { return sseClients() > 0; }

int EventHub::sseClients() {
  std::lock_guard lock(sseMu);
  return static_cast<int>(subs_.size());
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe(size_t limit) {
  auto s = std::make_shared<Subscriber>();
  s->limit = limit;
  std::lock_guard lock(sseMu);
  subs_.insert(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard lock(sseMu);
  subs_.erase(s);
}

}  // namespace qm
