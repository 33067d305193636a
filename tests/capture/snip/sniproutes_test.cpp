/*
 * Drives the snip card's HTTP routes through a real local server and client, with the card window,
 * the clipboard and the main window's message queue replaced by recorders. Each test stores a
 * print with put(), sends requests, and then compares the JSON reply with what the hooks, the
 * event hub and the command list received. Hooks and snip state live outside the fixture, so SetUp
 * and TearDown both reset them. The server must be running before the client's first request.
 */
#include "capture/snip/sniproutes.h"

#include <gtest/gtest.h>

#include "capture/print/printconfig.h"
#include "capture/print/printqueue.h"
#include "capture/snip/hooks.h"
#include "capture/snip/snipcard.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/random.h"
#include "server/server.h"
#include "tests/common/eventrecorder.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

// The card window as a test double: a rectangle that moves when told.
struct FakeCard {
  // Starts absent, so a test that needs a card window must set this first.
  bool exists = false;
  cardRect rect{100, 200, 440, 430};
  std::vector<int> grabs;
  std::vector<std::string> copied;
  // Makes the copy hook return an error in place of recording the path.
  bool copyFails = false;
} card;

// Message numbers handed to postMain, oldest first. It is global, like card, so that the hooks can
// reach it without capturing the fixture.
std::vector<unsigned> posted;

class SnipRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random folder name keeps one test from reading files another one left.
    root = fs::join(::testing::TempDir(), "snip-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(fs::join(root, "data")));
    app().programDir = root;
    card = FakeCard{};
    posted.clear();
    events = std::make_unique<test::EventRecorder>();
    snipReset();
    captureHooks().card = snipCardOps{
        .exists = [] { return card.exists; },
        .windowRect = []() -> std::optional<cardRect> { return card.rect; },
        .moveTo = [](int x, int y) { card.rect.x = x, card.rect.y = y; },
        .grab = [](int code) { card.grabs.push_back(code); },
        .copyPNG = [](const std::string& path) -> Status {
          if (card.copyFails) return std::unexpected(std::string("a área de transferência está ocupada"));
          card.copied.push_back(path);
          return {};
        },
    };
    // Only the number is kept and nothing handles the message, so the tests see that hiding the
    // card was requested, not that it happened.
    commonHooks().postMain = [](unsigned msg, std::uintptr_t, std::intptr_t) {
      posted.push_back(msg);
      return true;
    };
    // "t2" stands in two groups with different labels, one group is empty, and "t9" is recent
    // though no group holds it. The tests below rely on these three cases.
    ASSERT_TRUE(fs::writeFile(printConfigPath(), R"({"groups":[
        {"name":"Mãos","tags":[{"id":"t1","label":"Blefes"},{"id":"t2","label":"Value"}]},
        {"name":"Vazio","tags":[]},
        {"name":"Leitura","tags":[{"id":"t2","label":"Value & cia"}]}],
      "recent":["t9"]})"));
    loadPrintConfig();

    auto port = test::bindAnyPort(server, root);
    ASSERT_TRUE(port) << port.error();
    // Routes are registered between binding the port and serving, so no request can arrive before
    // its handler exists.
    snipAPI([this](const std::string& path, Handler h) { server.route(path, std::move(h)); });
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  void TearDown() override {
    // The server stops first, since its handlers use the hooks and the recorder that are taken
    // away next.
    server.stop();
    commonHooks().postMain = nullptr;
    events.reset();
    captureHooks().card = {};
    snipReset();
  }
  std::unique_ptr<test::EventRecorder> events;
  std::string url(const std::string& path) const {
    // A path that already has a query gets the token as a further parameter:
    // "/api/snip/info?id=pr1" continues with "&t=", "/api/snip/cmds" with "?t=".
    return path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + server.token();
  }
  // Status 200 is expected even for a refused action, because the verdict is "ok" in the body. If
  // no response comes back, the test is marked failed and a null value is returned, so the missing
  // response is not read.
  Json get(const std::string& path) {
    auto r = cli->Get(url(path).c_str());
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path;
    return Json::parse(r->body);
  }
  Json post(const std::string& path, const std::string& body) {
    auto r = cli->Post(url(path).c_str(), body, "application/json");
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path;
    return Json::parse(r->body);
  }
  // Only the record is stored. No image file is written, which is enough because the copy hook
  // just notes the path.
  printRec put(const std::string& id) {
    printRec r;
    r.id = id;
    r.file = "assets/prints/2026-12/print-" + id + ".png";
    r.mode = "janela";
    r.w = 10;
    r.h = 20;
    EXPECT_TRUE(snipPut(r));
    return r;
  }

  std::string root;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

TEST_F(SnipRoutes, EverySnipRouteSitsBehindTheToken) {
  for (const char* p : {"/api/snip/cmds", "/api/snip/info", "/api/snip/drag", "/api/snip/grab", "/api/snip/move",
                        "/api/snip/act"}) {
    // Calls the client directly, not through get(), since url() would add the token.
    auto r = cli->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 403) << p;
  }
}

TEST_F(SnipRoutes, InfoAnswersTheCardsPrintAndTheGroups) {
  put("pr1");
  put("pr2");
  Json first = get("/api/snip/info?id=pr1");
  // The store holds one print at a time. An id it no longer has still gets a full "rec" with empty
  // and zero fields, so a reader need not check whether the fields exist.
  EXPECT_EQ(first["ok"], false) << "the second print replaced the first";
  EXPECT_EQ(first["rec"]["id"], "");
  EXPECT_EQ(first["rec"]["w"], 0);

  Json info = get("/api/snip/info?id=pr2");
  EXPECT_EQ(info["ok"], true);
  EXPECT_EQ(info["rec"]["file"], "assets/prints/2026-12/print-pr2.png");
  EXPECT_EQ(info["rec"]["mode"], "janela");
  ASSERT_EQ(info["groups"].size(), 3u);
  EXPECT_EQ(info["groups"][0]["Name"], "Mãos");
  // Replies spell the keys "Name", "Tags", "ID" and "Label", while the configuration file has them
  // in lower case.
  EXPECT_EQ(info["groups"][0]["Tags"][1], (Json{{"ID", "t2"}, {"Label", "Value"}}));
  EXPECT_TRUE(info["groups"][1]["Tags"].is_null()) << "a group without tags";
  EXPECT_EQ(info["recent"], Json::array({"t9"}));
}

TEST_F(SnipRoutes, ActTagDrawDeleteQueueCommandsAndHideTheCard) {
  put("pr1");
  // "draw" keeps the print, queues {"id","act"} and hides the card.
  EXPECT_EQ(post("/api/snip/act", R"({"id":"pr1","act":"draw"})"), (Json{{"ok", true}}));
  EXPECT_TRUE(snipFind("pr1"));
  // "tag": the last group holding the id wins; the tag becomes the newest recent one.
  EXPECT_EQ(post("/api/snip/act", R"({"ID":"pr1","Act":"tag","Tag":"t2"})"), (Json{{"ok", true}}));
  EXPECT_FALSE(snipFind("pr1")) << "tag removes the print from the card";
  // The configuration started with "t9" as the recent tag, so "t2" in front comes from this
  // request.
  EXPECT_EQ(getPrintCfg().recent->front(), "t2");

  // Nothing has taken the list so far, so both commands are still in it, oldest first.
  Json cmds = get("/api/snip/cmds");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], (Json{{"act", "draw"}, {"id", "pr1"}}));
  EXPECT_EQ(cmds[1], (Json{{"act", "tag"}, {"group", "Leitura"}, {"id", "pr1"}, {"label", "Value & cia"}, {"tag", "t2"}}));
  EXPECT_EQ(get("/api/snip/cmds"), Json::array()) << "taking empties the list";
  EXPECT_EQ(posted, (std::vector<unsigned>{msgSnipCardHide, msgSnipCardHide}));
  const auto names = events->names();
  // Counted by name, so other events on the hub do not disturb the check.
  EXPECT_EQ(std::count(names.begin(), names.end(), "print-cmd"), 2);

  // A tag no group holds: "tag" empty, no label or group, recent unchanged.
  put("pr2");
  post("/api/snip/act", R"({"ID":"pr2","Act":"tag","Tag":"nenhuma"})");
  EXPECT_EQ(get("/api/snip/cmds"), Json::array({Json{{"act", "tag"}, {"id", "pr2"}, {"tag", ""}}}));
  EXPECT_EQ(getPrintCfg().recent->front(), "t2");

  // Unknown ids and unknown actions queue nothing but still hide the card.
  put("pr3");
  // Cleared so that the count of 3 below covers just the next three requests, one hide for each.
  posted.clear();
  EXPECT_EQ(post("/api/snip/act", R"({"ID":"pr9","Act":"delete"})"), (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/snip/act", R"({"ID":"pr3","Act":"sumir"})"), (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/snip/act", "not json"), (Json{{"ok", true}}));
  EXPECT_EQ(get("/api/snip/cmds"), Json::array());
  // The unknown action left the print in place, which the delete below needs.
  EXPECT_TRUE(snipFind("pr3"));
  EXPECT_EQ(posted.size(), 3u);
  post("/api/snip/act", R"({"ID":"pr3","Act":"delete"})");
  EXPECT_FALSE(snipFind("pr3"));
  EXPECT_EQ(get("/api/snip/cmds"), Json::array({Json{{"act", "delete"}, {"id", "pr3"}}}));
}

TEST_F(SnipRoutes, CopyPutsTheFileOnTheClipboardAndKeepsTheCard) {
  put("pr1");
  EXPECT_EQ(post("/api/snip/act", R"({"ID":"pr1","Act":"copy"})"), (Json{{"ok", true}}));
  ASSERT_EQ(card.copied.size(), 1u);
  // The record's path is relative, and the copy must receive it joined to the program folder.
  std::string want = fs::join(root, "assets");
  EXPECT_EQ(card.copied[0].substr(0, want.size()), want);
  EXPECT_NE(card.copied[0].find(std::string("prints") + fs::separator() + "2026-12"), std::string::npos)
      << "slashes of the record turned into the platform's separator: " << card.copied[0];
  EXPECT_TRUE(posted.empty()) << "the card stays";
  EXPECT_EQ(get("/api/snip/cmds"), Json::array()) << "no command for a copy";

  // Unlike "delete" with an unknown id, which answers ok, a copy reports that it found nothing to
  // copy.
  EXPECT_EQ(post("/api/snip/act", R"({"ID":"pr7","Act":"copy"})"), (Json{{"ok", false}})) << "unknown id";
  // The print is still stored, so this failure comes from the clipboard hook, and its text is
  // passed on as "err".
  card.copyFails = true;
  Json failed = post("/api/snip/act", R"({"ID":"pr1","Act":"copy"})");
  EXPECT_EQ(failed["ok"], false) << "nothing reached the clipboard";
  EXPECT_EQ(failed["err"], "a área de transferência está ocupada");
}

TEST_F(SnipRoutes, DragAndMoveMoveTheCardFromTheirOwnStart) {
  // Before the card exists: nothing moves; "move" says so.
  EXPECT_EQ(post("/api/snip/drag", R"({"Phase":"start"})"), (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/snip/move", R"({"Phase":"start"})"), (Json{{"ok", false}}));
  EXPECT_EQ(get("/api/snip/grab?e=move"), (Json{{"ok", true}}));
  EXPECT_TRUE(card.grabs.empty());

  card.exists = true;
  post("/api/snip/drag", R"({"phase":"start"})");
  // The start stored (100, 200), so the card goes to 100 - 30 = 70 and 200 + 15 = 215.
  post("/api/snip/drag", R"({"Phase":"move","DX":-30,"DY":15})");
  EXPECT_EQ(card.rect.x, 70);
  EXPECT_EQ(card.rect.y, 215);
  // 100 + 5 = 105. Added to the last position, it would be 75.
  post("/api/snip/drag", R"({"Phase":"move","DX":5,"DY":5})");
  EXPECT_EQ(card.rect.x, 105) << "offsets count from the start, not from the last move";
  post("/api/snip/drag", R"({"Phase":"end","DX":500,"DY":500})");
  EXPECT_EQ(card.rect.x, 105) << "drag moves only on \"move\"";

  // "/api/snip/move" has its own start rectangle and moves on any other phase.
  EXPECT_EQ(post("/api/snip/move", R"({"Phase":"x","DX":1,"DY":2})"), (Json{{"ok", true}}));
  EXPECT_EQ(card.rect.x, 1) << "its start is (0, 0) until its first start";
  EXPECT_EQ(card.rect.y, 2);
  // Places the card elsewhere, so the next start has to read the rectangle again: 400 + 10 = 410
  // and 300 - 10 = 290.
  card.rect = {400, 300, 440, 430};
  post("/api/snip/move", R"({"Phase":"start"})");
  post("/api/snip/move", R"({"Phase":"go","DX":10,"DY":-10})");
  EXPECT_EQ(card.rect.x, 410);
  EXPECT_EQ(card.rect.y, 290);
  EXPECT_EQ(card.rect.w, 440) << "size kept";

  get("/api/snip/grab?e=br");
  get("/api/snip/grab?e=nope");
  // One entry: "br" maps to a code, "nope" maps to none, and the earlier "move" came before the
  // card existed.
  EXPECT_EQ(card.grabs, std::vector<int>{17});
}

}  // namespace
}  // namespace qm
