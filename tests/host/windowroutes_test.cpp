// The window routes against fake window calls: mark rules, body limit,
// search timing, and what each route does with the window it found.
#include "common/hooks.h"
#include "host/routes.h"
#include "host/windowroutes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/messages.h"
#include "server/server.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// The fake desktop: the marked window shows up after `foundAfter` tries.
std::atomic<int> tries{0};
// With 4, the first three tries return 0 and the fourth returns kWnd.
std::atomic<int> foundAfter{1};
// Guards the three vectors below: the fakes fill them on the server's threads and the tests read
// them on their own.
std::mutex seenMu;
std::vector<std::string> marksSeen;
std::vector<std::pair<std::uintptr_t, bool>> topmostCalls;
std::vector<std::pair<unsigned, std::uintptr_t>> posted;
// Any nonzero value would do, since only the fakes receive it; 0 means that no window was found.
constexpr std::uintptr_t kWnd = 0x5A5A;

std::uintptr_t fakeFind(const std::string& mark) {
  std::lock_guard l(seenMu);
  marksSeen.push_back(mark);
  return ++tries >= foundAfter ? kWnd : 0;
}
void fakeTopmost(std::uintptr_t w, bool on) {
  std::lock_guard l(seenMu);
  topmostCalls.emplace_back(w, on);
}
bool recordPost(unsigned msg, std::uintptr_t w, std::intptr_t) {
  std::lock_guard l(seenMu);
  posted.emplace_back(msg, w);
  return true;
}

// Runs the real server and routes over HTTP, with the window calls and the post to the main thread
// replaced by the recorders above. What a route did is read from those globals after its answer
// arrives.
class WindowRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = fs::join(::testing::TempDir(), "qm-window-routes");
    ASSERT_TRUE(fs::makeDirs(root));
    auto port = test::bindAnyPort(server, root);
    ASSERT_TRUE(port) << port.error();
    registerRoutes(server);
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    cli->set_read_timeout(std::chrono::seconds(10));
    // The records are globals shared by all tests here, so each one starts by resetting them.
    tries = 0;
    foundAfter = 1;
    marksSeen.clear();
    topmostCalls.clear();
    posted.clear();
    setWindowOps(WindowOps{fakeFind, fakeTopmost});
    commonHooks().postMain = recordPost;
  }
  // Takes the fakes out again, because both hooks are process-wide and would leak into later
  // tests.
  void TearDown() override {
    commonHooks().postMain = nullptr;
    setWindowOps({});
  }
  // The token travels in the query string; a request without it is turned away with 403 before the
  // route sees the body.
  httplib::Result post(const std::string& path, const std::string& body) {
    return cli->Post((path + "?t=" + server.token()).c_str(), body, "application/json");
  }

  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

// A mark must be a JSON string of 6 to 40 bytes, both ends included. Bytes are counted, not
// letters. Both routes must apply the same rules, so every row goes to each of them.
TEST_F(WindowRoutes, MarkLengthAndBodyRules) {
  const std::string pad(5000, ' ');
  struct Row {
    std::string body;
    bool valid;
  } rows[] = {
      {R"({"Mark":"abcde"})", false},                       // 5 bytes
      {R"({"Mark":")" + std::string(41, 'm') + "\"}", false},  // 41 bytes
      {R"({"Mark":"abcdef"})", true},                        // 6 bytes
      {R"({"Mark":")" + std::string(40, 'm') + "\"}", true},   // 40 bytes
      {"{\"mark\":\"\xC3\xA9\xC3\xA9\xC3\xA9\"}", true},      // 3 letters, 6 bytes; key in any case
      {"{\"Mark\":\"\xC3\xA9\xC3\xA9z\"}", false},            // 5 bytes
      {R"({"Mark":"abcdef")", false},                        // not JSON
      {R"(["abcdef"])", false},
      {R"({"Marca":"abcdefgh"})", false},
      {R"({"Mark":123456})", false},
      {"", false},
      // Over 4096 bytes: read up to the limit; a value cut there does not decode.
      {R"({"pad":")" + std::string(5000, 'x') + R"(","Mark":"abcdefgh"})", false},
      {R"({"Mark":"abcdefgh","pad":")" + std::string(5000, 'x') + "\"}", false},
      // A complete value within the limit and only blanks after it decodes.
      {R"({"Mark":"abcdefgh"})" + pad, true},
  };
  for (const char* path : {"/api/window/front", "/api/window/topmost"}) {
    for (const Row& r : rows) {
      auto res = post(path, r.body);
      ASSERT_TRUE(res) << path;
      // The fake finds the window at the first try, so a valid mark answers at once.
      if (r.valid) {
        EXPECT_EQ(res->status, 200) << path << " " << r.body.substr(0, 60);
        EXPECT_EQ(res->body, "{\"ok\":true}\n");
      } else {
        // A bad mark is a 400 in plain text, unlike a good mark without a window, which is a 200
        // with ok false.
        EXPECT_EQ(res->status, 400) << path << " " << r.body.substr(0, 60);
        EXPECT_EQ(res->body, "marca inválida\n");
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      }
    }
  }
  // A GET has no body and therefore no mark.
  auto g = cli->Get(("/api/window/front?t=" + server.token()).c_str());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 400);
  // Without the token the guard answers first.
  auto anon = cli->Post("/api/window/front", R"({"Mark":"abcdefgh"})", "application/json");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 403);
}

TEST_F(WindowRoutes, FrontPostsTheFoundWindowAfterItAppears) {
  foundAfter = 4;  // three empty enumerations first
  auto start = Clock::now();
  auto res = post("/api/window/front", R"({"Mark":"lembrete-42"})");
  auto took = Clock::now() - start;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_EQ(tries.load(), 4);
  // Four tries have three pauses of 80 ms between them, 240 ms in all; 5 ms are allowed for timer
  // rounding.
  EXPECT_GE(took, std::chrono::milliseconds(3 * 80 - 5));
  // Far below the two seconds of a full search, so the route stopped at the first hit.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  std::lock_guard l(seenMu);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, static_cast<unsigned>(msgFrontWindow));
  EXPECT_EQ(posted[0].second, kWnd);
  EXPECT_EQ(marksSeen.front(), "lembrete-42");
  EXPECT_TRUE(topmostCalls.empty());
}

TEST_F(WindowRoutes, NotFoundAfterTwentyFiveTriesAboutTwoSeconds) {
  // More than the route ever tries, so the window never appears.
  foundAfter = 1000;
  for (const char* path : {"/api/window/front", "/api/window/topmost"}) {
    // Reset for each route, so that the count of 25 belongs to one request.
    tries = 0;
    auto start = Clock::now();
    auto res = post(path, R"({"Mark":"ninguem-aqui","On":true})");
    auto took = Clock::now() - start;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"ok\":false}\n");
    EXPECT_EQ(tries.load(), 25) << path;
    // 25 tries have 24 pauses between them, 24 * 80 = 1920 ms at least. The upper bound leaves
    // room for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(24 * 80)) << path;
    EXPECT_LT(took, std::chrono::milliseconds(3500)) << path;
  }
  std::lock_guard l(seenMu);
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(topmostCalls.empty());
}

// Keys match in any case. An On that is missing or is not a boolean means off and does not spoil
// the request.
TEST_F(WindowRoutes, TopmostOnAndOff) {
  struct Row {
    const char* body;
    bool on;
  } rows[] = {
      {R"({"Mark":"fixar-janela","On":true})", true},
      {R"({"mark":"fixar-janela","on":true})", true},
      {R"({"Mark":"fixar-janela","On":false})", false},
      {R"({"Mark":"fixar-janela"})", false},
      {R"({"Mark":"fixar-janela","On":"sim"})", false},
  };
  for (const Row& r : rows) {
    topmostCalls.clear();
    auto res = post("/api/window/topmost", r.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"ok\":true}\n") << r.body;
    // Released at the end of each pass, before the next request: fakeTopmost needs the same mutex,
    // and holding it during a post would block the route this thread is waiting for.
    std::lock_guard l(seenMu);
    ASSERT_EQ(topmostCalls.size(), 1u) << r.body;
    EXPECT_EQ(topmostCalls[0].first, kWnd);
    EXPECT_EQ(topmostCalls[0].second, r.on) << r.body;
  }
  std::lock_guard l(seenMu);
  EXPECT_TRUE(posted.empty());  // topmost acts from its own task
}

}  // namespace
}  // namespace qm
