/*
 * Sends real HTTP requests to a local server and checks three results of each route: the answer,
 * the files left in the data folder, and the messages posted to the main window. The fixture
 * registers the handlers, starts the server on a free port and replaces the posting hook with a
 * recorder, so no window is needed. App state, hotkey errors, the hook and the recorded messages
 * are globals shared by the tests, which is why SetUp resets them. Tests that inspect messages of
 * a later request clear the record just before sending it.
 */
#include "capture/print/printroutes.h"

#include <gtest/gtest.h>

#include "capture/print/hotkeyerrors.h"
#include "capture/print/printconfig.h"
#include "capture/print/printqueue.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/random.h"
#include "server/eventstream.h"
#include "server/nativeroutes.h"
#include "server/server.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

// Message numbers alone, for tests that care whether something was posted; postedFull also keeps
// both parameters. Every post lands in both lists, so a test clears the one it is about to check.
std::vector<unsigned> posted;
struct postedMsg {
  unsigned msg;
  std::uintptr_t w;
  std::intptr_t l;
  // Lets whole vectors be compared in one EXPECT_EQ, which also catches an extra or a missing
  // post.
  bool operator==(const postedMsg&) const = default;
};
std::vector<postedMsg> postedFull;
// Takes the place of posting to the main window. It reports success for every message, so handlers
// here do not meet a refused post.
bool recordPost(unsigned msg, std::uintptr_t w, std::intptr_t l) {
  posted.push_back(msg);
  postedFull.push_back({msg, w, l});
  return true;
}

// A server with the real route table over a throwaway notebook folder.
class PrintRoutes : public ::testing::Test {
 protected:
  // The test name and random hex digits in the folder name keep repeated or parallel runs apart.
  // Only root is created; a test that puts its own files into data has to create that folder
  // first. A failed ASSERT in here skips the test body, but TearDown still runs.
  void SetUp() override {
    root = fs::join(::testing::TempDir(),
                    "rotas-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + randomHex(4));
    data = fs::join(root, "data");
    ASSERT_TRUE(fs::makeDirs(root));
    // The print configuration route reports engine mode and tray state from these globals, so each
    // test starts from known values.
    app().programDir = root;
    app().engineMode = Engine::starting;
    app().trayShown = false;
    setHotkeyErrors({});
    auto port = test::bindAnyPort(server, root);
    ASSERT_TRUE(port) << port.error();
    // The print rows of the route table.
    server.route("/api/events", eventStream(events(), [] { return app().engineModeText(); }));
    server.route("/api/config", handleConfig);
    server.route("/api/print/config", handlePrintConfig);
    server.route("/api/print/pause", handlePrintPause);
    server.route("/api/print/new", handlePrintNew);
    server.route("/api/print/snip", handlePrintSnip);
    server.route("/api/print/pending", handlePrintPending);
    server.route("/api/print/ack", handlePrintAck);
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    // Requests start only once SetUp has returned, so clearing the lists and installing the
    // recorder after serve() loses no message.
    posted.clear();
    postedFull.clear();
    commonHooks().postMain = recordPost;
  }
  void TearDown() override {
    // The hook outlives the fixture, so it must not stay pointed at the recorder for the next
    // test.
    commonHooks().postMain = nullptr;
    server.stop();
  }
  // The token opens the query string. Further parameters therefore have to be appended with an
  // ampersand, as the pause test does.
  std::string url(const std::string& path) const { return path + "?t=" + server.token(); }
  httplib::Result get(const std::string& path) { return cli->Get(url(path).c_str()); }
  httplib::Result post(const std::string& path, const std::string& body) {
    return cli->Post(url(path).c_str(), body, "application/json");
  }
  std::string file(const char* name) { return fs::join(data, name); }

  std::string root, data;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

TEST_F(PrintRoutes, RoutesSitBehindTheToken) {
  // These requests carry no token. Checking r first separates a connection that failed from an
  // answer that refused.
  for (const char* p : {"/api/config", "/api/print/config", "/api/print/pending", "/api/print/ack", "/api/print/new",
                        "/api/print/pause"}) {
    auto r = cli->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 403) << p;
  }
}

TEST_F(PrintRoutes, ConfigStoresThePagesSettings) {
  auto r = get("/api/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // With no file stored yet, the route answers an empty object instead of an error.
  EXPECT_EQ(r->body, "{}");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");

  // The uneven spacing, the line break and the 1.50 would not survive parsing and writing again,
  // so equality proves the text is stored as received.
  const std::string doc = "{ \"tema\": \"escuro\",\n \"n\": 1.50 }";
  r = post("/api/config", doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(fs::readFile(file("config-local.json")).value_or("?"), doc) << "bytes as they came";
  EXPECT_FALSE(fs::exists(file("config-local.json.tmp-ov")));
  r = get("/api/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, doc);

  // A body that does not parse is turned down before anything is written, so the earlier document
  // must still be there.
  r = post("/api/config", "{nope");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "json inválido\n");
  EXPECT_EQ(fs::readFile(file("config-local.json")).value_or("?"), doc);
}

TEST_F(PrintRoutes, FailedConfigWriteAnswers500AndKeepsTheFile) {
  ASSERT_TRUE(fs::makeDirs(data));
  ASSERT_TRUE(fs::writeFile(file("config-local.json"), "{\"v\":1}"));
  ASSERT_TRUE(fs::writeFile(file("print-config.json"), "{\"enabled\":true}"));
  // A folder standing where the temporary file should go makes the write fail, without relying on
  // file permissions.
  ASSERT_TRUE(fs::makeDirs(file("config-local.json.tmp-ov")));
  ASSERT_TRUE(fs::makeDirs(file("print-config.json.tmp-ov")));
  auto a = post("/api/config", "{\"v\":2}");
  auto b = post("/api/print/config", "{\"enabled\":false}");
  (void)fs::remove(file("config-local.json.tmp-ov"));
  (void)fs::remove(file("print-config.json.tmp-ov"));
  // The blocking folders are removed before this check, because a failed ASSERT leaves the test at
  // once.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 500);
  // More than one character means the answer holds some error text and not just a line break.
  EXPECT_GT(a->body.size(), 1u);
  EXPECT_EQ(b->status, 500);
  EXPECT_GT(b->body.size(), 1u);
  EXPECT_EQ(fs::readFile(file("config-local.json")).value_or("?"), "{\"v\":1}");
  EXPECT_EQ(fs::readFile(file("print-config.json")).value_or("?"), "{\"enabled\":true}");
  EXPECT_TRUE(posted.empty()) << "nothing changed, nothing to apply";
}

// The answer to a POST is the program's current state, not the configuration that was sent. The
// configuration goes to the file, and one message tells the main window that it changed.
TEST_F(PrintRoutes, PrintConfigWritesPostsAndAnswersTheState) {
  setHotkeyErrors({"Ctrl+Alt+P"});
  app().trayShown = true;
  app().engineMode = Engine::webview2;
  const std::string doc = R"({"enabled":true,"hotWindow":"F9"})";
  auto r = post("/api/print/config", doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"autostart\":false,\"errors\":[\"Ctrl+Alt+P\"],\"mode\":\"webview2\",\"tray\":true}\n");
  EXPECT_EQ(fs::readFile(printConfigPath()).value_or("?"), doc);
  EXPECT_EQ(posted, std::vector<unsigned>{msgPrintConfigChanged});
  // The recorder merely notes the message and nothing acts on it, so the test loads the file
  // itself before asking for the new setting.
  loadPrintConfig();
  EXPECT_EQ(getPrintCfg().hotWindow, "F9");

  // Changing the globals between requests shows that the answer is built anew for each one.
  setHotkeyErrors({});
  app().trayShown = false;
  r = get("/api/print/config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"autostart\":false,\"errors\":[],\"mode\":\"webview2\",\"tray\":false}\n");
  EXPECT_EQ(posted.size(), 1u) << "reading posts nothing";

  // Bad text must neither reach the file nor be announced: the count stays at the one post from
  // the first request.
  r = post("/api/print/config", "not json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "json inválido\n");
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(fs::readFile(printConfigPath()).value_or("?"), doc);
}

TEST_F(PrintRoutes, PendingThenAckEmptyTheQueue) {
  auto r = get("/api/print/pending");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "[]\n");

  printRec a;
  a.id = "pr1765000000000001";
  a.file = "assets/prints/2026-12/print-20261216-120000-001.png";
  a.mode = "janela";
  a.title = "<Mesa>";
  printRec b = a;
  b.id = "pr1765000000000002";
  ASSERT_TRUE(queuePrint(a));
  // Adds one line that is not JSON and one empty line between the two records. Reading skips both;
  // the next ack keeps the broken line and drops the empty one.
  ASSERT_TRUE(fs::appendFile(queuePath(), "{ broken\n\n"));
  ASSERT_TRUE(queuePrint(b));

  r = get("/api/print/pending");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->body, "[" + printRecJson(a) + "," + printRecJson(b) + "]\n") << "stored key order, broken line skipped";

  // The first id matches a record and the second matches nothing, which is no error. Of the four
  // lines in the file, the broken one and the second record remain.
  r = post("/api/print/ack", R"({"ids":["pr1765000000000001","nada"]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), "{ broken\n" + printRecJson(b) + "\n");

  r = post("/api/print/ack", "[]");  // undecodable: no ids, the file is only tidied
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), "{ broken\n" + printRecJson(b) + "\n");

  // Rewrites the queue without the broken line, which would otherwise keep the file from becoming
  // empty. Acknowledging the last record then deletes the file. The key is spelled "IDs" here and
  // "ids" above, and both are accepted.
  ASSERT_TRUE(fs::writeFile(queuePath(), printRecJson(b) + "\n"));
  r = post("/api/print/ack", R"({"IDs":["pr1765000000000002"]})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(queuePath()));
  r = get("/api/print/pending");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "[]\n");
}

// Bodies and queue lines nested past the JSON limit are answered as text that
// is not JSON; deep enough, they once overflowed the stack and ended the program.
TEST_F(PrintRoutes, DeeplyNestedJsonCountsAsNotJson) {
  // The brackets balance, so the text is well-formed and depth is the sole reason to refuse it.
  const int depth = 20000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  ASSERT_TRUE(fs::makeDirs(data));
  const std::string deepLine = "{\"id\":\"x\",\"v\":" + deep + "}";
  ASSERT_TRUE(fs::writeFile(queuePath(), "{\"id\":\"a\"}\n" + deepLine + "\n{\"id\":\"b\"}\n"));

  auto r = get("/api/print/pending");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "[{\"id\":\"a\"},{\"id\":\"b\"}]\n") << "the deep line is skipped";

  // The id "a" comes before the deep part, yet it must not take effect: a body that fails to
  // decode counts as a whole, with no partial result.
  r = post("/api/print/ack", "{\"IDs\":[\"a\"],\"v\":" + deep + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), "{\"id\":\"a\"}\n" + deepLine + "\n{\"id\":\"b\"}\n")
      << "the body is undecodable: no ids";
  // Both ids are asked for, but only the line of "a" goes. The deep line does hold the id "x", yet
  // it cannot be decoded and so cannot be matched.
  r = post("/api/print/ack", R"({"IDs":["a","x"]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), deepLine + "\n{\"id\":\"b\"}\n") << "kept as any line not JSON";

  postedFull.clear();
  // Mode 3 and a delay of 2 would be valid on their own, so a post of 1 and 0 shows that nothing
  // read before the failure was used.
  r = post("/api/print/new", "{\"Mode\":3,\"Delay\":2,\"v\":" + deep + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(postedFull, (std::vector<postedMsg>{{msgNewPrint, 1, 0}})) << "the defaults";

  // Ack and new fall back to defaults on unreadable bodies, whereas these two routes refuse them,
  // since they would otherwise store the text.
  for (const char* route : {"/api/print/config", "/api/config"}) {
    posted.clear();
    r = post(route, "{\"enabled\":true,\"v\":" + deep + "}");
    ASSERT_TRUE(r) << route;
    EXPECT_EQ(r->status, 400) << route;
    EXPECT_EQ(r->body, "json inválido\n") << route;
    EXPECT_TRUE(posted.empty()) << route;
  }
  // No configuration was stored earlier in this test, so the refused bodies must not have created
  // either file.
  EXPECT_FALSE(fs::exists(printConfigPath()));
  EXPECT_FALSE(fs::exists(file("config-local.json")));
}

TEST_F(PrintRoutes, QueuedPrintReachesTheEventStream) {
  test::StreamReader page(server.port(), url("/api/events"));
  // Waiting for the greeting makes sure the stream is open before the print is queued; without it
  // the event could go out before anyone listens.
  ASSERT_TRUE(page.waitFor("hello"));
  printRec a;
  a.id = "pr1";
  ASSERT_TRUE(queuePrint(a));
  EXPECT_TRUE(page.waitFor("event: print"));
}

TEST_F(PrintRoutes, FailedAckAnswers500AndKeepsTheQueue) {
  ASSERT_TRUE(fs::makeDirs(data));
  const std::string q = "{\"id\":\"a\"}\n{\"id\":\"b\"}\n";
  ASSERT_TRUE(fs::writeFile(queuePath(), q));
  // Blocks the temporary file with a folder, as in the configuration test. The queue must stay
  // complete, so that a record whose removal failed can still be fetched and acknowledged later.
  ASSERT_TRUE(fs::makeDirs(queuePath() + ".tmp-ov"));
  auto r = post("/api/print/ack", R"({"IDs":["a"]})");
  (void)fs::remove(queuePath() + ".tmp-ov");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), q);
}

// A value out of range becomes the default, not the nearest limit: mode 7 gives 1 and delay 45
// gives 0. Each field is judged by itself, so mode 2 with delay -1 keeps the 2. Delays arrive in
// seconds and are posted in milliseconds, with 30 accepted as 30000 and 31 refused.
TEST_F(PrintRoutes, NewPrintClampsModeAndDelay) {
  struct Case {
    const char* body;
    std::uintptr_t mode;
    std::intptr_t ms;
  };
  const Case cases[] = {
      {R"({"Mode":7,"Delay":45})", 1, 0},
      {R"({"mode":3,"delay":2})", 3, 2000},
      {R"({"Mode":2,"Delay":-1})", 2, 0},
      {R"({"Mode":2,"Delay":30})", 2, 30000},
      {R"({"Mode":0,"Delay":31})", 1, 0},
      {R"({"Mode":"3","Delay":"5"})", 1, 0},
      {"not json", 1, 0},
      {"", 1, 0},
  };
  for (const Case& c : cases) {
    postedFull.clear();
    auto r = post("/api/print/new", c.body);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->body, "{\"ok\":true}\n") << c.body;
    // Exactly one message is expected even for an empty or unreadable body, since the route still
    // starts a print with the defaults.
    EXPECT_EQ(postedFull, (std::vector<postedMsg>{{msgNewPrint, c.mode, c.ms}})) << c.body;
  }
}

TEST_F(PrintRoutes, SnipRequestPostsToTheMainWindow) {
  postedFull.clear();
  auto r = post("/api/print/snip", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(postedFull, (std::vector<postedMsg>{{msgPrintSnip, 0, 0}}));
  // This request goes out without the token; the route is not in the list of the token test above.
  EXPECT_EQ(cli->Get("/api/print/snip")->status, 403);
}

TEST_F(PrintRoutes, PauseTakesOnlyOneAsTrue) {
  struct Case {
    const char* query;
    std::uintptr_t w;
  };
  // Any value other than "1" counts as off, including "true" and a missing parameter. When the
  // parameter is repeated the first one decides, so on=1 followed by on=0 still pauses.
  const Case cases[] = {{"&on=1", 1}, {"&on=0", 0}, {"&on=true", 0}, {"", 0}, {"&on=1&on=0", 1}, {"&on=0&on=1", 0}};
  for (const Case& c : cases) {
    postedFull.clear();
    auto r = cli->Get((url("/api/print/pause") + c.query).c_str());
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->body, "{\"ok\":true}\n") << c.query;
    // Off is posted too, with 0 as the parameter, rather than being treated as nothing to do.
    EXPECT_EQ(postedFull, (std::vector<postedMsg>{{msgPrintPause, c.w, 0}})) << c.query;
  }
}

}  // namespace
}  // namespace qm
