#include "server/eventstream.h"

namespace qm {

EventHub& events() {
  static EventHub hub;
  return hub;
}

void EventHub::offer(const std::string& name) {
  std::lock_guard lock(sseMu);
  for (const auto& s : subs_) {
    std::lock_guard q(s->mu);
    if (s->queue.size() < kQueueSize) {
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
  offer("close");
  return true;
}

bool EventHub::hasSubscribers() { return sseClients() > 0; }

int EventHub::sseClients() {
  std::lock_guard lock(sseMu);
  return static_cast<int>(subs_.size());
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard lock(sseMu);
  subs_.insert(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard lock(sseMu);
  subs_.erase(s);
}

Handler EventHub::handler(std::function<std::string()> modeText) {
  return [this, modeText](Call& c) {
    using clock = std::chrono::steady_clock;
    struct Stream {
      std::shared_ptr<Subscriber> sub;
      std::string greeting;
      bool greeted = false;
      clock::time_point nextPing;
    };
    auto st = std::make_shared<Stream>();
    st->sub = subscribe();
    st->greeting = "event: hello\ndata: " + modeText() + "\n\n";
    st->nextPing = clock::now() + pingEvery_;
    c.res.set_header("Cache-Control", "no-cache");
    c.res.status = 200;
    c.res.set_chunked_content_provider(
        "text/event-stream",
        [this, st](size_t, httplib::DataSink& sink) {
          if (!st->greeted) {
            st->greeted = true;
            return sink.write(st->greeting.data(), st->greeting.size());
          }
          std::string msg;
          {
            std::unique_lock lock(st->sub->mu);
            auto wakeAt = std::min(st->nextPing, clock::now() + peerCheckEvery_);
            st->sub->cv.wait_until(lock, wakeAt, [&] { return !st->sub->queue.empty(); });
            if (!st->sub->queue.empty()) {
              msg = "event: " + st->sub->queue.front() + "\ndata: 1\n\n";
              st->sub->queue.pop_front();
            }
          }
          if (msg.empty() && clock::now() >= st->nextPing) {
            msg = ": ping\n\n";
            st->nextPing += pingEvery_;
          }
          if (!msg.empty()) return sink.write(msg.data(), msg.size());
          // Nothing to send: a page that has gone ends the stream now, so the
          // subscriber count stays true without waiting for the next write.
          return sink.is_writable();
        },
        [this, st](bool) { unsubscribe(st->sub); });
  };
}

}  // namespace qm
