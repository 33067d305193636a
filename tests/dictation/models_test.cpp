// The model download task against the local HTTPS rig, with a catalogue of
// the rig's addresses; the model routes' status.
#include "dictation/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "common/sha256.h"
#include "dictation/vozlog.h"
#include "dictation/vozroutes.h"
#include "server/server.h"
#include "tests/server/httpsrig.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// What the rig serves for /voz/ok.bin.
std::string model() {
  // Has to match byte for byte what the rig serves, as row() takes its default digest from here.
  // At 900,000 bytes it lies above the 800,000 at which a 1 MB model counts as present.
  std::string m(900 * 1000, '\0');
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>((i * 13 + 5) % 253);
  return m;
}

// Runs downloads in the background while capturing the log. The logging hook and the test share
// the captured lines, so both sides take the mutex; logged() hands out copies, which stay valid
// after the lock is released.
class VozDownload : public test::HttpsRigTest {
 protected:
  VozDownload() : HttpsRigTest("vozdl-" + randomHex(4)) {}
  void SetUp() override {
    HttpsRigTest::SetUp();
    vozLogOn();
    logSetHook([this](const std::string& line) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is taken out before the members it writes to are
    // destroyed.
    logSetHook(nullptr);
    HttpsRigTest::TearDown();
  }
  // A one-megabyte model ("present" above 800,000 bytes) at path of the rig.
  vozModelo row(const std::string& id, const std::string& path, std::string sha = "") {
    return {id, "Teste", id + ".bin", base + path, sha.empty() ? sha256Hex(model()) : sha, 1};
  }
  std::vector<std::string> logged(const std::string& prefix) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(prefix) != std::string::npos) out.push_back(l);
    return out;
  }
  bool noPart(const vozModels& m) {
    for (const auto& r : m.catalogue())
      if (fs::exists(m.path(r) + ".part")) return false;
    return true;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(VozDownload, AModelWithTheCataloguesDigestIsKept) {
  // The test does not create this subfolder, so the download has to. The last argument is the
  // pause between attempts, kept short here.
  vozModels m(fs::join(dir, "voz novo"), {row("rapido", "/voz/ok.bin")}, 10ms);
  const vozModelo& r = m.catalogue()[0];
  EXPECT_FALSE(m.tem(r));
  m.baixar(r);
  // baixar() can return while the download is still going; the final state and the file may be
  // checked only once it is idle.
  ASSERT_TRUE(m.waitIdle(60s));
  vozDL d = m.dl();
  EXPECT_FALSE(d.running);
  EXPECT_EQ(d.id, "rapido");
  EXPECT_EQ(d.pct, 100);
  EXPECT_EQ(d.err, "");
  EXPECT_TRUE(m.tem(r));
  EXPECT_EQ(fs::readFile(m.path(r)).value_or(""), model());
  EXPECT_TRUE(noPart(m));
  EXPECT_EQ(logged("voz: modelo rapido baixado").size(), 1u);
}

TEST_F(VozDownload, ADifferentDigestIsDiscardedForSafety) {
  // The same file against an empty digest and a wrong one, then a changed file.
  struct Case {
    vozModelo row;
  } cases[] = {{row("a", "/voz/ok.bin", std::string(64, '0'))},
               {row("b", "/voz/altered.bin")}};
  vozModelo empty = row("c", "/voz/ok.bin");
  // Set after the call, because row() replaces an empty sha with the right digest and this case
  // would then be accepted.
  empty.SHA = "";
  std::vector<vozModelo> rows = {cases[0].row, cases[1].row, empty};
  for (const auto& r : rows) {
    // Each round has a catalogue of one row in the same folder. The ids differ, so a.bin, b.bin
    // and c.bin cannot be mistaken for one another.
    vozModels m(dir, {r}, 10ms);
    m.baixar(m.catalogue()[0]);
    ASSERT_TRUE(m.waitIdle(60s));
    vozDL d = m.dl();
    EXPECT_EQ(d.err, "o arquivo baixado não confere com o oficial — descartado por segurança") << r.ID;
    EXPECT_EQ(d.pct, 100) << "the last progress stays";
    EXPECT_FALSE(fs::exists(m.path(m.catalogue()[0]))) << r.ID;
    EXPECT_TRUE(noPart(m)) << r.ID;
  }
}

TEST_F(VozDownload, WithoutALengthProgressGoesFromZeroToHundred) {
  vozModels m(dir, {row("rapido", "/voz/nolength.bin")}, 10ms);
  m.baixar(m.catalogue()[0]);
  // Samples the progress after each wait of 1 ms that ends with the download still running. The
  // set stays empty if the download finishes within the first wait.
  std::set<int> seen;
  while (!m.waitIdle(1ms)) seen.insert(m.dl().pct);
  EXPECT_TRUE(seen.empty() || seen == std::set<int>{0}) << "no progress without a length";
  EXPECT_EQ(m.dl().pct, 100);
  EXPECT_EQ(m.dl().err, "");
  EXPECT_TRUE(m.tem(m.catalogue()[0]));
}

TEST_F(VozDownload, ThreeFailedAttemptsAreLoggedAndLeaveNothing) {
  struct Case {
    const char* path;
    const char* err;  // the beginning of the expected error
  } cases[] = {{"/voz/missing.bin", "não consegui baixar (HTTP 404)"}, {"/voz/tohttp.bin", "não consegui baixar ("}};
  for (auto c : cases) {
    {
      std::lock_guard lk(mu);
      // Both cases use the id "x": without this, the second would also count the three lines of
      // the first and find six.
      lines.clear();
    }
    vozModels m(dir, {row("x", c.path)}, 10ms);
    m.baixar(m.catalogue()[0]);
    ASSERT_TRUE(m.waitIdle(60s));
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // It leaves the reason inside the parentheses open for the second case.
    EXPECT_EQ(m.dl().err.rfind(c.err, 0), 0u) << m.dl().err;
    EXPECT_EQ(m.dl().err.back(), ')');
    EXPECT_EQ(logged("voz: download x").size(), 3u) << c.path;
    EXPECT_FALSE(fs::exists(m.path(m.catalogue()[0])));
    EXPECT_TRUE(noPart(m)) << c.path;
  }
}

TEST_F(VozDownload, TwoFailuresThenTheFile) {
  // The random name makes the path new to each run, so earlier requests cannot have used up its
  // two failures.
  vozModels m(dir, {row("preciso", "/voz/flaky/" + randomHex(4) + ".bin")}, 10ms);
  m.baixar(m.catalogue()[0]);
  ASSERT_TRUE(m.waitIdle(60s));
  EXPECT_EQ(m.dl().err, "");
  // Two logged failures leave the third attempt, the last one allowed, to bring the file.
  EXPECT_EQ(logged("voz: download preciso HTTP 500").size(), 2u);
  EXPECT_TRUE(m.tem(m.catalogue()[0]));
}

// The routes on a catalogue of the rig, with a pool that never starts a worker.
class VozModelRoutes : public VozDownload {
 protected:
  void SetUp() override {
    VozDownload::SetUp();
    // The pause keeps a failing download running for a while.
    models = std::make_unique<vozModels>(
        dir, std::vector<vozModelo>{row("rapido", "/voz/missing.bin"), row("preciso", "/voz/ok.bin")}, 400ms);
    pool = std::make_unique<vozPool>([](const std::string&) -> Result<std::shared_ptr<vozProc>> {
      return fail("sem motor");
    });
    // Holds plain pointers to the models and the pool, so both must outlive the handlers. Four
    // processors lie below the 12 from which the default model becomes "preciso".
    deps = {models.get(), pool.get(), [this] { return fs::join(dir, "qmvoz-base.exe"); }, [] { return "base"; }, 4};
    auto port = test::bindAnyPort(server);
    ASSERT_TRUE(port) << port.error();
    // The routes are registered before serve(), so no request can arrive ahead of them.
    vozModelRoutes([this](const std::string& path, Handler h) { server.route(path, std::move(h)); }, deps);
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  void TearDown() override {
    // The server stops first so that no request can start another download; then a running one is
    // waited for, as it still uses the rig and the log hook that the base class takes down.
    server.stop();
    if (models) models->waitIdle(60s);
    VozDownload::TearDown();
  }
  Json get(const std::string& path) {
    // Appends the token with the separator the path needs: "/api/voz/status" gets "?t=",
    // "/api/voz/baixar?m=rapido" gets "&t=".
    std::string u = path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + server.token();
    auto r = cli->Get(u.c_str());
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return Json::parse(r->body);
  }
  // Members are destroyed in reverse order, so the client and the server go before the pool and
  // the models that the routes point to. Keep these two declared above the server.
  std::unique_ptr<vozModels> models;
  std::unique_ptr<vozPool> pool;
  vozRouteDeps deps;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

TEST_F(VozModelRoutes, StatusRecord) {
  // Presence is judged by size: 800,001 filler bytes are enough, though their digest is not the
  // catalogue's.
  ASSERT_TRUE(fs::writeFile(models->path(models->catalogue()[1]), std::string(800001, 'x')));
  Json s = get("/api/voz/status");
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(s["cpu"], "base");
  EXPECT_EQ(s["nucleos"], 4);
  EXPECT_EQ(s["padrao"], "rapido");
  EXPECT_EQ(s["modelos"], Json::parse(R"([{"id":"rapido","nome":"Teste","mb":1,"tem":false},
                                          {"id":"preciso","nome":"Teste","mb":1,"tem":true}])"));
  EXPECT_EQ(s["dl"], Json::parse(R"({"running":false,"id":"","pct":0,"err":""})"));
  // The same server now answers true, so the program's file is looked for at each request and not
  // remembered.
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "qmvoz-base.exe"), "x"));
  EXPECT_EQ(get("/api/voz/status")["ok"], true);
  EXPECT_EQ(vozPadrao(11), "rapido");
  EXPECT_EQ(vozPadrao(12), "preciso");
}

TEST_F(VozModelRoutes, BaixarDuringADownloadOnlyAnswersTheStatus) {
  EXPECT_EQ(get("/api/voz/baixar?m=nenhum"), (Json{{"ok", false}, {"err", "modelo desconhecido"}}));
  Json first = get("/api/voz/baixar?m=rapido");
  EXPECT_EQ(first["dl"]["running"], true);
  EXPECT_EQ(first["dl"]["id"], "rapido");
  Json second = get("/api/voz/baixar?m=preciso");  // the failing download still runs (pauses of 400 ms)
  EXPECT_EQ(second["dl"]["id"], "rapido");
  EXPECT_EQ(second["dl"]["running"], true);
  ASSERT_TRUE(models->waitIdle(60s));
  // The rig does serve this model, so a download started by the second request would have left the
  // file here by now.
  EXPECT_FALSE(fs::exists(models->path(models->catalogue()[1]))) << "the second request started nothing";
  EXPECT_EQ(get("/api/voz/status")["dl"]["err"], "não consegui baixar (HTTP 404)");
}

TEST_F(VozModelRoutes, BaixarForAPresentModelDownloadsNothingAndApagarDeletes) {
  const vozModelo& r = models->catalogue()[0];
  ASSERT_TRUE(fs::writeFile(models->path(r), std::string(800001, 'x')));
  Json s = get("/api/voz/baixar?m=rapido");
  EXPECT_EQ(s["dl"]["running"], false);
  // An id still empty shows that no download was ever begun; even a failed one would have left its
  // id.
  EXPECT_EQ(s["dl"]["id"], "");
  Json gone = get("/api/voz/apagar?m=nenhum");
  EXPECT_EQ(gone["modelos"][0]["tem"], true);
  gone = get("/api/voz/apagar?m=rapido");
  EXPECT_EQ(gone["modelos"][0]["tem"], false);
  EXPECT_FALSE(fs::exists(models->path(r)));
  ASSERT_TRUE(fs::writeFile(models->path(r), std::string(800000, 'x')));  // exactly 80 %: absent
  EXPECT_EQ(get("/api/voz/status")["modelos"][0]["tem"], false);
}

TEST_F(VozModelRoutes, EveryModelRouteSitsBehindTheToken) {
  for (const char* p : {"/api/voz/status", "/api/voz/baixar?m=rapido", "/api/voz/apagar?m=rapido"}) {
    // Uses the client directly, since get() would add the token.
    auto r = cli->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 403) << p;
  }
  EXPECT_FALSE(models->dl().running);
}

}  // namespace
}  // namespace qm
