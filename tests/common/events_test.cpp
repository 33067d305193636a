/*
 * Publishes to two subscribers, one that empties its queue and one that never reads, to show that
 * a full queue affects only its owner.
 */
#include "common/events.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(EventHub, QueueOfFourDropsForTheSlowPageOnly) {
  EventHub hub;
  auto slow = hub.subscribe();
  auto fast = hub.subscribe();
  std::vector<std::string> got;
  for (const char* e : {"a", "b", "c", "d", "e"}) {
    hub.notifyEvent(e);
    std::lock_guard l(fast->mu);
    got.push_back(fast->queue.front());
    fast->queue.pop_front();
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // The default queue holds four, so "e" is dropped and the older names stay in order.
  EXPECT_EQ(slow->queue, (std::deque<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(hub.sseClients(), 2);
  EXPECT_TRUE(hub.notifyClose());  // true even though the slow queue is full
  EXPECT_EQ(slow->queue.size(), 4u);
  EXPECT_EQ(fast->queue.back(), "close");
  hub.unsubscribe(slow);
  hub.unsubscribe(fast);
  EXPECT_FALSE(hub.hasSubscribers());
  // With no subscriber left, there is nobody to tell.
  EXPECT_FALSE(hub.notifyClose());
}

}  // namespace
}  // namespace qm
