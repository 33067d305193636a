#include "server/eventstream.h"

#include <gtest/gtest.h>

#include "server/server.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = test::bindAnyPort(server);
    ASSERT_TRUE(p);
    // Short pings for the test; peers checked every 100 ms.
    server.route("/api/events", eventStream(hub, [this] { return mode; }, 200ms, 100ms));
    server.serve();
  }
  std::string path() { return "/api/events?t=" + server.token(); }

  EventHub hub;
  std::string mode = "edge";
  ApiServer server;
};

TEST_F(StreamTest, GreetingEventsInOrderAndPings) {
  test::StreamReader page(server.port(), path());
  ASSERT_TRUE(page.waitFor("event: hello\ndata: edge\n\n"));
  EXPECT_EQ(page.status(), 200);
  EXPECT_EQ(page.contentType(), "text/event-stream");
  EXPECT_TRUE(page.data().starts_with("event: hello\ndata: edge\n\n"));
  ASSERT_TRUE(test::eventually([&] { return hub.sseClients() == 1; }));
  hub.notifyEvent("print");
  hub.notifyEvent("rec");
  ASSERT_TRUE(page.waitFor("event: rec\ndata: 1\n\n"));
  std::string d = page.data();
  EXPECT_LT(d.find("event: print\ndata: 1\n\n"), d.find("event: rec\ndata: 1\n\n"));
  ASSERT_TRUE(page.waitFor(": ping\n\n", 2s));
}

TEST_F(StreamTest, TwoPagesEachGetEveryEventAndAClosedPageStopsCounting) {
  test::StreamReader a(server.port(), path());
  test::StreamReader b(server.port(), path());
  ASSERT_TRUE(test::eventually([&] { return hub.sseClients() == 2; }));
  EXPECT_TRUE(hub.notifyClose());
  EXPECT_TRUE(a.waitFor("event: close\ndata: 1\n\n"));
  EXPECT_TRUE(b.waitFor("event: close\ndata: 1\n\n"));
  a.close();
  // No event is written, yet the gone page leaves the count within about a second.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::eventually([&] { return hub.sseClients() == 1; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  b.close();
  ASSERT_TRUE(test::eventually([&] { return !hub.hasSubscribers(); }, 3s));
  EXPECT_FALSE(hub.notifyClose());
}

TEST_F(StreamTest, GreetingCarriesTheModeAtConnection) {
  mode = "iniciando";
  test::StreamReader a(server.port(), path());
  ASSERT_TRUE(a.waitFor("data: iniciando\n\n"));
  mode = "webview2";
  test::StreamReader b(server.port(), path());
  ASSERT_TRUE(b.waitFor("data: webview2\n\n"));
  EXPECT_EQ(a.data().find("webview2"), std::string::npos);
}

}  // namespace
}  // namespace qm
