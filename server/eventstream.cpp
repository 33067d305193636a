/*
 * Serves one page's event stream through a chunked content provider that is called again and
 * again, each call sending at most one message: the greeting, then a queued event, or a ping when
 * no event waits. The subscription is made before the greeting is built and ends in the provider's
 * release callback. The hub is held by reference, so it must outlive the handler and its streams.
 */
#include "server/eventstream.h"

namespace qm {

Handler eventStream(EventHub& hub, std::function<std::string()> modeText, std::chrono::milliseconds pingEvery,
                    std::chrono::milliseconds peerCheckEvery) {
  return [&hub, modeText, pingEvery, peerCheckEvery](Call& c) {
    using clock = std::chrono::steady_clock;
    struct Stream {
      std::shared_ptr<EventHub::Subscriber> sub;
      std::string greeting;
      bool greeted = false;
      clock::time_point nextPing;
    };
    // Shared because the provider and the release callback both keep it after the handler returns.
    auto st = std::make_shared<Stream>();
    st->sub = hub.subscribe();
    st->greeting = "event: hello\ndata: " + modeText() + "\n\n";
    st->nextPing = clock::now() + pingEvery;
    c.res.set_header("Cache-Control", "no-cache");
    c.res.status = 200;
    c.res.set_chunked_content_provider(
        "text/event-stream",
        [st, pingEvery, peerCheckEvery](size_t, httplib::DataSink& sink) {
          if (!st->greeted) {
            st->greeted = true;
            return sink.write(st->greeting.data(), st->greeting.size());
          }
          // The message is built under the lock but written after it, so a slow page does not
          // block whoever fills the queue.
          std::string msg;
          {
            std::unique_lock lock(st->sub->mu);
            auto wakeAt = std::min(st->nextPing, clock::now() + peerCheckEvery);
            st->sub->cv.wait_until(lock, wakeAt, [&] { return !st->sub->queue.empty(); });
            if (!st->sub->queue.empty()) {
              msg = "event: " + st->sub->queue.front() + "\ndata: 1\n\n";
              st->sub->queue.pop_front();
            }
          }
          if (msg.empty() && clock::now() >= st->nextPing) {
            msg = ": ping\n\n";
            // Stepping from the due time, not from now, keeps late pings from shifting the
            // schedule.
            st->nextPing += pingEvery;
          }
          if (!msg.empty()) return sink.write(msg.data(), msg.size());
          // Nothing to send: a page that has gone ends the stream now, so the
          // subscriber count stays true without waiting for the next write.
          return sink.is_writable();
        },
        [&hub, st](bool) { hub.unsubscribe(st->sub); });
  };
}

}  // namespace qm
