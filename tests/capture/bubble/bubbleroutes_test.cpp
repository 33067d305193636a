// The bubble and poker routes over recorders.
#include "capture/bubble/bubbleroutes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/messages.h"
#include "common/random.h"
#include "server/server.h"
#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

// Runs the real routes on a local server whose dependencies read the fixture's members at the time
// of a request. A test sets those members, sends a request and compares the answer and the
// recorded posts.
class BubbleRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps runs from sharing a folder.
    root = fs::join(::testing::TempDir(), "bub-" + randomHex(6));
    ASSERT_TRUE(fs::makeDirs(fs::join(root, "assets")));
    d.post = [this](unsigned msg, std::uintptr_t w) {
      // Handlers run on the server's side while the test thread waits in the client, so the list
      // is locked here and in takePosts.
      std::lock_guard l(mu);
      posts.emplace_back(msg, w);
      return true;
    };
    d.showCap = [this] { return showCap; };
    d.status = [this] { return status; };
    d.noBubble = [this] { return noBubble; };
    d.ggRunning = [this] { return gg; };
    d.pokerOpen = [this] { return rooms; };
    d.protectedInfo = [this] { return prot; };
    auto port = test::bindAnyPort(server, root);
    ASSERT_TRUE(port) << port.error();
    server.route("/api/bubble/show", [this](Call& c) { handleBubbleShow(c, d); });
    server.route("/api/bubble/capture", [this](Call& c) { handleBubbleCapture(c, d); });
    server.route("/api/poker/open", [this](Call& c) { handlePokerOpen(c, d); });
    server.route("/api/bubble/status", [this](Call& c) { handleBubbleStatus(c, d); });
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  // Members are destroyed in reverse order, so d, mu and posts go before server. Stopping here
  // ends the handlers while what they use still exists.
  void TearDown() override { server.stop(); }
  // Requests carry the server's token in the query.
  std::string url(const std::string& path) const { return path + "?t=" + server.token(); }
  std::string get(const std::string& path) {
    auto r = cli->Get(url(path).c_str());
    EXPECT_TRUE(r);
    return r ? r->body : "";
  }
  std::string post(const std::string& path, const std::string& body) {
    auto r = cli->Post(url(path).c_str(), body, "application/json");
    EXPECT_TRUE(r);
    return r ? r->body : "";
  }
  std::vector<std::pair<unsigned, std::uintptr_t>> takePosts() {
    std::lock_guard l(mu);
    // Taking the list also empties it, so a check sees just the posts made since the previous one.
    return std::exchange(posts, {});
  }

  std::string root;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
  BubbleDeps d;
  std::mutex mu;
  std::vector<std::pair<unsigned, std::uintptr_t>> posts;
  bool showCap = false, noBubble = false;
  bubStatusRec status;
  std::string gg;
  std::vector<std::string> rooms;
  protectedNote prot;
};

TEST_F(BubbleRoutes, ShowPostsAndAnswersAtOnce) {
  EXPECT_EQ(get("/api/bubble/show"), "{\"ok\":true}\n");
  EXPECT_EQ(takePosts(), (std::vector<std::pair<unsigned, std::uintptr_t>>{{msgBubbleShow, 0}}));
}

// A GET reports showCap and posts nothing; a POST sends the wanted state as 1 or 0.
TEST_F(BubbleRoutes, CaptureSetsByPostAndReadsOtherwise) {
  showCap = true;
  EXPECT_EQ(get("/api/bubble/capture"), "{\"on\":true}\n");
  EXPECT_TRUE(takePosts().empty());
  struct Case {
    const char* body;
    // The key matches in any case, but the value must be a real true: the number 1, text that is
    // not JSON and an empty body all mean off and are still answered with ok.
    bool on;
  } cases[] = {{R"({"on":true})", true}, {R"({"ON":true})", true}, {R"({"on":false})", false},
               {R"({"on":1})", false},   {"nada", false},         {"", false}};
  for (const Case& c : cases) {
    // The answer repeats what was asked for, not the stored state: showCap stays true here
    // throughout, even where off is expected.
    EXPECT_EQ(post("/api/bubble/capture", c.body), std::string("{\"ok\":true,\"on\":") + (c.on ? "true" : "false") + "}\n")
        << c.body;
    EXPECT_EQ(takePosts(), (std::vector<std::pair<unsigned, std::uintptr_t>>{{msgBubbleCapture, c.on ? 1u : 0u}}))
        << c.body;
  }
}

TEST_F(BubbleRoutes, PokerOpen) {
  const std::string msg = std::string("\"ggMsg\":\"") + kGGMsg + "\"";
  std::string none = get("/api/poker/open");
  EXPECT_EQ(none, "{\"gg\":false," + msg + ",\"n\":0,\"open\":false,\"protAt\":0,\"protProc\":\"\",\"who\":[]}\n");
  // A GG client alone stands in for the list.
  gg = "ggpoker.exe";
  // With no rooms listed, the client's process name becomes the one entry of who and n is 1.
  EXPECT_EQ(get("/api/poker/open"),
            "{\"gg\":true," + msg + ",\"n\":1,\"open\":true,\"protAt\":0,\"protProc\":\"\",\"who\":[\"ggpoker.exe\"]}\n");
  rooms = {"chrome.exe (sala no navegador)", "pokerstars.exe"};
  prot = {1700000000123, "pokerstars.exe"};
  // Once rooms are listed ggpoker.exe is not added to them: n stays 2 while gg is still true.
  EXPECT_EQ(get("/api/poker/open"), "{\"gg\":true," + msg +
                                        ",\"n\":2,\"open\":true,\"protAt\":1700000000123,\"protProc\":\"pokerstars.exe\","
                                        "\"who\":[\"chrome.exe (sala no navegador)\",\"pokerstars.exe\"]}\n");
}

TEST_F(BubbleRoutes, StatusTakesOffFromTheConfiguration) {
  status.exists = true;
  status.visible = true;
  status.x = 1132;
  status.y = 506;
  status.size = 58;
  noBubble = true;
  // A body that does not parse becomes an empty Json, which fails the comparison below instead of
  // throwing.
  Json s = jsonParse(get("/api/bubble/status")).value_or(Json());
  // The record never sets off; it is true because noBubble is.
  EXPECT_EQ(s, (Json{{"err", ""}, {"exists", true}, {"hidden", false}, {"off", true}, {"showCap", false},
                     {"size", 58}, {"visible", true}, {"x", 1132}, {"y", 506}}));
}

TEST(BubbleStatusStore, PublishedWhole) {
  bubStatusRec s;
  s.x = 7;
  s.err = "não consegui";
  publishBubbleStatus(s);
  EXPECT_EQ(publishedBubbleStatus().x, 7);
  EXPECT_EQ(publishedBubbleStatus().err, "não consegui");
  // The store is shared by the whole process, so it is put back to the defaults for the tests that
  // follow.
  publishBubbleStatus({});
}

}  // namespace
}  // namespace qm
