/*
 * Starts a real ApiServer on a loopback port and checks it through an HTTP client: token and Host
 * checks, redirects, window messages, the delayed quit and the choice of port. For each test the
 * fixture writes a small program folder, binds, adds the routes and only then serves. The app()
 * state and the posted list belong to the whole process, so each test has to set or clear what it
 * relies on and put back what it changed.
 */
#include "server/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/sysinfo.h"
#include "server/eventstream.h"
#include "server/nativeroutes.h"
#include "server/static.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

// Holds a port the way another program would.
std::unique_ptr<HttpServer> occupy(int port) {
  auto s = std::make_unique<HttpServer>();
  s->set_socket_options([](socket_t) {});  // no reuse options at all
  if (!s->bind_to_port("127.0.0.1", port)) return nullptr;
  return s;
}

// A run of n consecutive ports that are free now, at or above from.
int freeBlock(int from, int n) {
  // Tries blocks that do not overlap, such as 47900 to 47909 and then 47910 to 47919. The ports of
  // a block are held together until it is counted and let go on return, so the caller can bind
  // them.
  for (int base = from; base < from + 2000; base += n) {
    std::vector<std::unique_ptr<HttpServer>> held;
    for (int p = base; p < base + n; ++p)
      if (auto s = occupy(p)) held.push_back(std::move(s));
    if (static_cast<int>(held.size()) == n) return base;
  }
  return -1;
}

// Takes the messages that the handlers would post to the main window. Clear it before a step that
// compares the whole list.
std::vector<unsigned> posted;
bool recordPost(unsigned msg, std::uintptr_t, std::intptr_t) {
  posted.push_back(msg);
  return true;
}

// The server's own rows of the route table, in their order.
void serverRoutes(ApiServer& s) {
  // Rows added with route need the token, while the one added with routeOpen is served without it.
  s.route("/api/info", handleInfo);
  s.route("/api/events", eventStream(events(), [] { return app().engineModeText(); }));
  s.route("/api/closeok", handleCloseOk);
  s.route("/api/app/quit", handleAppQuit);
  s.route("/api/window/splashdone", handleSplashDone);
  s.route("/api/window/show", handleWindowShow);
  std::string root = s.config().root;
  // root is copied, but the server is held by reference, so it must outlive its routes. The token
  // is read at each request.
  s.routeOpen("/", [root, &s](Call& c) { serveStatic(c, root, s.token(), nullptr); });
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(), "Caderno Zé");
    ASSERT_TRUE(fs::makeDirs(fs::join(root, "app")));
    ASSERT_TRUE(fs::writeFile(fs::join(root, "Quillmark.html"), "<!doctype html><title>caderno</title>"));
    ASSERT_TRUE(fs::writeFile(fs::join(root, "app/app.js"), "console.log(1)"));
    app().programDir = root;
    app().engineMode = Engine::starting;
    ServerConfig cfg;
    cfg.root = root;
    // bind tries ports upward from firstPort, so a free block keeps the tests apart from a program
    // that already uses one of them.
    cfg.firstPort = freeBlock(47900, 10);
    ASSERT_GT(cfg.firstPort, 0);
    auto port = server.bind(cfg);
    ASSERT_TRUE(port) << port.error();
    // The routes go in between bind and serve, so that no request can arrive before its handler is
    // there.
    serverRoutes(server);
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    posted.clear();
    commonHooks().postMain = recordPost;
  }
  // Takes recordPost out again, so that later tests in this process do not post into the list.
  void TearDown() override { commonHooks().postMain = nullptr; }

  httplib::Result get(const std::string& path, httplib::Headers h = {}) { return cli->Get(path.c_str(), h); }
  std::string tok() const { return server.token(); }

  std::string root;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

// The body is compared byte by byte: keys in alphabetical order, accents as plain UTF-8 and a line
// break at the end. The last check changes the mode while the server runs, since it is read for
// each request.
TEST_F(ServerTest, InfoAnswersSixKeysInOrder) {
  auto r = get("/api/info?t=" + tok());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
  Json expected{{"folder", "Caderno Zé"}, {"mode", "iniciando"}, {"native", true},
                {"pc", hostName()},       {"root", root},       {"version", "2.3.0"}};
  EXPECT_EQ(r->body, jsonText(expected) + "\n");
  EXPECT_TRUE(r->body.starts_with("{\"folder\":\"Caderno Zé\",\"mode\":\"iniciando\",\"native\":true,\"pc\":"));
  app().engineMode = Engine::edge;
  EXPECT_NE(get("/api/info?t=" + tok())->body.find("\"mode\":\"edge\""), std::string::npos);
}

TEST_F(ServerTest, TokenAndHostTable) {
  std::string t = tok();
  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string port = std::to_string(server.port());
  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/api/info", {}, 403},
      {"/api/info?t=" + t, {}, 200},
      {"/api/info", {{"X-OV-Token", t}}, 200},
      {"/api/info", {{"x-ov-token", t}}, 200},
      {"/api/info?t=" + t, {{"X-OV-Token", "errado"}}, 200},
      {"/api/info?t=errado", {{"X-OV-Token", t}}, 200},
      {"/api/info?t=" + upper, {}, 403},
      {"/api/info?t=" + t + "%20", {}, 403},
      {"/api/info?t=errado&t=" + t, {}, 403},
      {"/api/info?t=" + t, {{"Host", "LOCALHOST:" + port}}, 200},
      {"/api/info?t=" + t, {{"Host", "localhost"}}, 200},
      {"/api/info?t=" + t, {{"Host", "127.0.0.1:1"}}, 200},
      {"/api/info?t=" + t, {{"Host", "[::1]:" + port}}, 403},
      {"/api/info?t=" + t, {{"Host", "127.0.0.2:" + port}}, 403},
      {"/api/info?t=" + t, {{"Host", "quillmark.example:" + port}}, 403},
      {"/api/events?t=errado", {}, 403},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.headers);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    if (c.status == 403) {
      EXPECT_EQ(r->body, "proibido\n");
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    }
  }
  EXPECT_EQ(events().sseClients(), 0);  // the refused stream was never counted
}

TEST_F(ServerTest, RedirectsKeepTheQuery) {
  auto r = get("/api//info?t=" + tok() + "&x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/api/info?t=" + tok() + "&x=1");
  // This request has no token and still gets a 301 instead of a 403, so the redirect comes before
  // the token check. The fixture adds no ollama row; the server itself supplies this redirect.
  r = get("/api/ollama?a=b");
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/api/ollama/?a=b");
  r = get("/app/../Quillmark.html");
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/Quillmark.html");
}

// A slash after a known name makes it a different path, which ends in the static handler's 404 and
// must not give away the info answer. The Host check covers open routes too, as the last line
// shows.
TEST_F(ServerTest, UnknownApiPathsFallToTheStaticHandler) {
  auto r = get("/api/info/?t=" + tok());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body.find("version"), std::string::npos);
  r = get("/Quillmark.html");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get("/app/app.js")->status, 200);
  EXPECT_EQ(get("/Quillmark.html", {{"Host", "evil.example"}})->status, 403);
}

TEST_F(ServerTest, MainWindowRoutesPostTheirMessages) {
  for (auto [path, msg] : {std::pair{"/api/closeok", msgCloseOk}, {"/api/window/splashdone", msgSplashDone},
                           {"/api/window/show", msgShowMain}}) {
    // Each route must post exactly one message, so the list starts empty for every row.
    posted.clear();
    auto r = get(std::string(path) + "?t=" + tok());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"ok\":true}\n");
    EXPECT_EQ(posted, std::vector<unsigned>{msg}) << path;
  }
}

// The answer has to reach the page before the program goes, so quitting is still false when the
// response is in. The flag is set about 300 ms later and the close message follows it, which is
// why the test waits for each in turn.
TEST_F(ServerTest, QuitAnswersFirstThenClosesAfter300ms) {
  app().quitting = false;
  auto t0 = std::chrono::steady_clock::now();
  auto r = cli->Post(("/api/app/quit?t=" + tok()).c_str(), "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_FALSE(app().quitting.load());
  ASSERT_TRUE(test::eventually([] { return app().quitting.load(); }, std::chrono::seconds(3)));
  // t0 is taken before the request, so the measured time includes the whole delay; 280 leaves 20
  // ms for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(280));
  ASSERT_TRUE(test::eventually([] { return !posted.empty(); }));
  EXPECT_EQ(posted.back(), kWmClose);
  // The flag lives in the shared app() state and would be seen by the tests that follow.
  app().quitting = false;
}

TEST(ServerPorts, TakenFirstPortGivesTheNextAndAllTakenGiveAFreeOne) {
  int base = freeBlock(48100, 10);
  ASSERT_GT(base, 0);
  ServerConfig cfg;
  cfg.firstPort = base;
  {
    auto held = occupy(base);
    ASSERT_TRUE(held);
    ApiServer s;
    auto port = s.bind(cfg);
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, base + 1);
  }
  // Leaving the block above has freed both base and base + 1, so all ten ports can be taken here.
  // bind then has to give up the range and accept any free port outside it.
  std::vector<std::unique_ptr<HttpServer>> all;
  for (int p = base; p < base + 10; ++p) all.push_back(occupy(p));
  for (auto& h : all) ASSERT_TRUE(h);
  ApiServer s;
  auto port = s.bind(cfg);
  ASSERT_TRUE(port);
  EXPECT_TRUE(*port < base || *port >= base + 10) << *port;
  // 32 lower-case hex digits. The token goes into addresses and cookies as it is, and these
  // characters need no escaping there.
  EXPECT_EQ(s.token().size(), 32u);
  EXPECT_EQ(s.token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ServerPorts, TwoServersGetDifferentTokens) {
  EXPECT_NE(newToken(), newToken());
}

}  // namespace
}  // namespace qm
