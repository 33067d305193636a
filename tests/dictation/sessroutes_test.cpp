// The dictation session's routes on a loopback server: the model choice, the
// query values as a start reads them, polls of other generations, stop, and
// the privacy settings through a recording launcher.
#include "dictation/sessroutes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "dictation/mic.h"
#include "dictation/session.h"
#include "dictation/vozlog.h"
#include "dictation/vozpool.h"
#include "server/server.h"
#include "tests/server/notebookfixture.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// A source of silence that never fails.
class Quiet final : public vozFonte {
 public:
  leitura Read() override { return {std::vector<float>(480, 0.0f), ""}; }
  void Close() override {}
};

// The session environment, the microphone opener and the log hook are process-wide, so SetUp
// points them at this fixture's members and TearDown must put them back before those members die.
class VozSessionRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::join(::testing::TempDir(), "vozsessroutes-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(dir));
    auto row = [](const std::string& id, const std::string& file) {
      return vozModelo{id, "Teste", file, "https://127.0.0.1/" + file, std::string(64, '0'), 1};
    };
    models = std::make_unique<vozModels>(dir, std::vector<vozModelo>{row("rapido", "r.bin"), row("preciso", "p.bin")});
    vozSessionSetup().pool = &pool;
    vozAbrirFonte = []() -> Result<std::unique_ptr<vozFonte>> { return std::unique_ptr<vozFonte>(new Quiet); };
    vozLogOn();
    // Sessions log from their own threads while the test thread counts lines in ended(), so both
    // sides take mu.
    logSetHook([this](const std::string& line) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    });
    auto port = test::bindAnyPort(server);
    ASSERT_TRUE(port) << port.error();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  void TearDown() override {
    // The order matters: with the server stopped no request can open another session, letGo frees
    // a worker start that is still waiting, and vozStop then ends the current session. The wait
    // gives up after 1000 rounds of 10 ms, about 10 s.
    server.stop();
    letGo();
    vozStop();
    // Every session started here ends before the pool goes.
    for (int i = 0; i < 1000 && ended() < starts; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended(), starts);
    vozSessionSetup() = vozSessionEnv{};
    vozAbrirFonte = [] { return vozMicOpen(); };
    logSetHook(nullptr);
  }
  // Kept out of SetUp because each test picks its own processor count.
  void routes(unsigned logical) {
    vozSessionRoutes([this](const std::string& path, Handler h) { server.route(path, std::move(h)); },
                     vozSessionRouteDeps{models.get(), logical, &launcher});
    server.serve();  // routes first: the table is not changed while it serves
  }
  // Counts finished sessions by their closing log line, which is why SetUp turns the log on.
  size_t ended() {
    std::lock_guard lk(mu);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("voz: ditado terminou") != std::string::npos;
    }));
  }
  // Adds the token with ? or &, whichever the path needs. The ordered JSON keeps the server's key
  // order, so a dump() can be compared as text. Without a reply the result is null.
  JsonOrdered get(const std::string& path) {
    std::string u = path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + server.token();
    auto r = cli->Get(u.c_str());
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return JsonOrdered::parse(r->body);
  }
  // The bytes are no real model; a start accepts the file as present, and the pool here fails
  // before anything could load it.
  void present(const std::string& id) {
    ASSERT_TRUE(fs::writeFile(models->path(*models->find(id)), std::string(900000, 'x')));
  }
  // Only for starts that must open a session: TearDown expects one closing log line per call, so
  // an answer asking for a download would leave it waiting.
  JsonOrdered startOk(const std::string& query) {
    ++starts;
    return get("/api/voz/start" + query);
  }

  std::string dir;
  std::unique_ptr<vozModels> models;
  // A worker start that fails, once the test lets it (hold keeps it waiting).
  std::mutex holdMu;
  std::condition_variable holdCv;
  bool hold = false;
  // Waits while hold is set, then fails with the text that a poll later shows as err. Declared
  // after the mutex, condition and flag it uses, so it is destroyed before them.
  vozPool pool{[this](const std::string&) -> Result<std::shared_ptr<vozProc>> {
    std::unique_lock lk(holdMu);
    holdCv.wait(lk, [this] { return !hold; });
    return fail("sem motor");
  }};
  void letGo() {
    std::lock_guard lk(holdMu);
    hold = false;
    holdCv.notify_all();
  }
  test::RecordingLauncher launcher;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
  std::mutex mu;
  std::vector<std::string> lines;
  size_t starts = 0;
};

// No model file is written, so each start names the model it wants. With 8 processors that is
// rapido, with 16 preciso; an unknown m falls back to that default, and a known one wins over it.
TEST_F(VozSessionRoutes, ModelMissingAsksForItsDownloadAndTheDefaultFollowsTheProcessors) {
  server.serve();
  struct Case {
    unsigned logical;
    std::string query;
    std::string m;
  } cases[] = {{8, "", "rapido"}, {16, "", "preciso"}, {8, "?m=outro", "rapido"}, {16, "?m=nada", "preciso"},
               {16, "?m=rapido", "rapido"}};
  for (const auto& c : cases) {
    vozSessionRouteDeps d{models.get(), c.logical, &launcher};
    // One server per processor count.
    ApiServer one;
    auto port = test::bindAnyPort(one);
    ASSERT_TRUE(port);
    vozSessionRoutes([&](const std::string& path, Handler h) { one.route(path, std::move(h)); }, d);
    one.serve();
    httplib::Client cl("127.0.0.1", *port);
    auto r = cl.Get(("/api/voz/start" + c.query + (c.query.empty() ? "?t=" : "&t=") + one.token()).c_str());
    ASSERT_TRUE(r);
    // Compared as raw text, so key order and the final newline count too.
    EXPECT_EQ(r->body, "{\"ok\":false,\"need\":\"download\",\"m\":\"" + c.m + "\"}\n") << c.logical << c.query;
    one.stop();
  }
}

// Only a first value of exactly 0 turns drafts off: "false" and an empty value leave them on, and
// with a repeated key the first one decides.
TEST_F(VozSessionRoutes, StartPollStopAndOtherGenerations) {
  routes(8);
  present("rapido");
  struct Case {
    std::string query;
    bool drafts;
  } cases[] = {{"?ao_vivo=0", false}, {"?ao_vivo=false", true}, {"?ao_vivo=", true}, {"", true},
               {"?ao_vivo=1&ao_vivo=0", true}, {"?ao_vivo=0&ao_vivo=1", false}};
  // Generations carry on across tests in one process, so the count starts from the current one.
  uint64_t last = vozSnapshot().gen;
  for (const auto& c : cases) {
    JsonOrdered a = startOk(c.query);
    EXPECT_EQ(a["ok"], true) << c.query;
    EXPECT_EQ(a["g"], last + 1) << c.query;
    last = a["g"].get<uint64_t>();
    EXPECT_EQ(vozDrafts.load(), c.drafts) << c.query;
  }
  // The pool never gives a worker: the session ends in error.
  std::string g = std::to_string(last);
  JsonOrdered a;
  for (int i = 0; i < 500; ++i) {
    a = get("/api/voz/poll?g=" + g);
    if (a["state"] == "error") break;
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "state", "err", "warn", "partial", "pu", "level", "talking",
                                            "busy", "run"}));
  EXPECT_EQ(a["state"], "error");
  EXPECT_EQ(a["err"], "sem motor");
  EXPECT_EQ(a["run"], false);

  const std::string off = "{\"lines\":[],\"state\":\"off\"}";
  // The neighbouring generations, a non-number and an empty value all get the short off answer,
  // although the last session still holds its error.
  for (std::string other : {std::to_string(last - 1), std::to_string(last + 1), std::string("abc"), std::string("")}) {
    EXPECT_EQ(get("/api/voz/poll?g=" + other).dump(), off) << other;
  }
  EXPECT_EQ(get("/api/voz/poll").dump(), off);
  EXPECT_EQ(get("/api/voz/stop").dump(), "{\"ok\":true}");
  // Nothing was launched so far, so the next take() shows the privacy route's launch alone.
  EXPECT_EQ(launcher.take(), std::vector<std::string>{});
  EXPECT_EQ(get("/api/voz/privacidade").dump(), "{\"ok\":true}");
  EXPECT_EQ(launcher.take(), std::vector<std::string>{"open ms-settings:privacy-microphone"});
}

TEST_F(VozSessionRoutes, APollOfAnEarlierGenerationDoesNotKeepTheSessionAlive) {
  routes(8);
  present("rapido");
  vozClock::time_point base = vozClock::now();
  std::atomic<int64_t> skip{0};
  // Real time plus a skip the test moves by hand. The lambda refers to locals of this test, so it
  // is removed at the end, after the sessions have finished.
  vozSessionSetup().now = [&] { return base + std::chrono::milliseconds(skip.load()) + (vozClock::now() - base); };
  hold = true;  // the worker stays starting: the session runs
  uint64_t g1 = startOk("")["g"];
  uint64_t g2 = startOk("")["g"];
  ASSERT_EQ(g2, g1 + 1);
  skip += 15000;
  EXPECT_TRUE(vozAlive(g2));
  get("/api/voz/poll?g=" + std::to_string(g1));
  // Now 21 s after the start: had the poll of g1 at 15 s counted, only 6 s would have passed.
  skip += 6000;
  EXPECT_FALSE(vozAlive(g2)) << "the earlier generation's poll kept it alive";
  // Back to 15 s, where g2 is still alive, so its own poll can renew it; 6 s later it must live.
  skip -= 6000;
  get("/api/voz/poll?g=" + std::to_string(g2));
  skip += 6000;
  EXPECT_TRUE(vozAlive(g2)) << "its own poll keeps it alive";
  letGo();
  vozStop();
  for (int i = 0; i < 1000 && ended() < starts; ++i) std::this_thread::sleep_for(10ms);
  vozSessionSetup().now = nullptr;
}

}  // namespace
}  // namespace qm
