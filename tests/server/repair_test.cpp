// Repair from the signed manifest, against an in-memory site.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/sha256.h"
#include "server/fileapi.h"
#include "server/repair.h"
#include "server/sandbox.h"
#include "tests/server/notebookfixture.h"
#include "tests/server/repairvectors.h"

namespace qm {
namespace {

namespace tv = testvec;

// The pattern is about characters and place only: "app/../Quillmark.html" passes, because dots and
// slashes are allowed below app/. Turning away ".." is a separate step of the repair, so a caller
// must not take a match here as proof that the path stays in its folder.
TEST(RepairTables, InstallPathPattern) {
  for (const char* ok : {"app/main.js", "app/sub/x-y_z.css", "Quillmark.html", "Abrir Quillmark.vbs",
                         "Instalar Quillmark.cmd", "LEIA-ME.txt", "app/../Quillmark.html"})
    EXPECT_TRUE(installPathOK(ok)) << ok;
  // Each name breaks one rule: exact case, ASCII letters only, no blanks below app/, something
  // after the last slash, or a match of the whole text. The trailing newline is there because an
  // end anchor in some regex dialects also matches just before a final line break.
  for (const char* no : {"data/x.json", "APP/x.js", "quillmark.html", "app/é.js", "LEIA-ME.txt\n", "app/",
                         "app/a b.js", "xapp/a.js", "Quillmark.html.bak", "Quillmark.exe"})
    EXPECT_FALSE(installPathOK(no)) << no;
}

// The address counts only when it follows a quoted "url" key, starts with https and ends in
// /latest.json; otherwise the default host plus /update/latest.json is used. A quote ends the
// address, so text after it cannot supply the ending. A first "url" that does not fit is passed
// over: the row with 1 goes on to the second key, across a line break.
TEST(RepairTables, ManifestAddress) {
  const std::string def = "https://atualiza.test";
  struct Case {
    const char *js, *want;
  } cases[] = {
      {R"(window.CFG = {"url" : "https://site.test/q/latest.json"};)", "https://site.test/q/latest.json"},
      {R"("url":"http://site.test/latest.json")", "https://atualiza.test/update/latest.json"},
      {R"("url":"https://site.test/other.json")", "https://atualiza.test/update/latest.json"},
      {R"(url: "https://site.test/latest.json")", "https://atualiza.test/update/latest.json"},
      {R"("url":"https://a.test/x"/latest.json")", "https://atualiza.test/update/latest.json"},
      {R"("url": 1, "url":
"https://b.test/latest.json")", "https://b.test/latest.json"},
      {"", "https://atualiza.test/update/latest.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(updateURLFrom(c.js, def), c.want) << c.js;
}

TEST(RepairTables, BaseAndOrder) {
  const std::string m = "https://s.test/rel/latest.json";
  EXPECT_EQ(repairBase(m, "https://cdn.test/v2"), "https://cdn.test/v2/");
  EXPECT_EQ(repairBase(m, "./files"), "https://s.test/rel/files/");
  EXPECT_EQ(repairBase(m, ""), "https://s.test/rel/");
  EXPECT_EQ(repairBase(m, "http://plain.test/"), "https://s.test/rel/http://plain.test/");
  // The configuration is recognised whatever its case and moved to the end, while the rest keep
  // their order. Input 1, 2, 3, 4 holds it at 1 and 3, so the result is 2, 4, 1, 3.
  std::vector<ManifestFile> in = {{"App/Config.js", "1"}, {"app/a.js", "2"}, {"app/config.js", "3"}, {"app/b.js", "4"}};
  std::vector<std::string> got;
  for (const auto& f : repairOrder(in)) got.push_back(f.h);
  EXPECT_EQ(got, (std::vector<std::string>{"2", "4", "1", "3"}));
}

// A site in memory: address (without its query) to status and body.
struct Site {
  // Guards the three containers below while getters run, since some tests repair from two threads.
  std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> pages;
  std::vector<std::string> asked;
  std::map<std::string, size_t> limits;  // address to the byte limit it was read with
  RepairGet getter() {
    // The getter holds a pointer to this Site, so the Site must outlive every repair that uses it.
    return [this](const std::string& url, size_t limit) -> Result<HttpText> {
      std::lock_guard l(mu);
      // The repair adds ?v= and the time to the manifest address; without the query, pages and
      // asked can use fixed addresses.
      std::string u = url.substr(0, url.find('?'));
      asked.push_back(u);
      limits[u] = limit;
      auto it = pages.find(u);
      // An address without a page is a connection failure, not a 404, so an unplanned fetch makes
      // the repair fail. The message keeps the query, which ErrorTable compares.
      if (it == pages.end()) return fail("GET " + url + ": conexão recusada");
      HttpText t;
      t.head.status = it->second.first;
      // Cuts the body at the limit without an error, so a page that is too long shows up later as
      // broken JSON or a wrong hash.
      t.body = it->second.second.substr(0, limit);
      return t;
    };
  }
};

class Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts up across the tests of one process, so each gets its own folder (qm-reparo-1,
    // qm-reparo-2) and sees no files of the one before.
    static int n = 0;
    root = fs::join(::testing::TempDir(), "qm-reparo-" + std::to_string(++n));
    dataDir = fs::join(root, "dados");
    (void)fs::makeDirs(fs::join(root, "app"));
    (void)fs::makeDirs(dataDir);
    // The repair takes the manifest address from this installed file. Once it has been replaced by
    // "cfg-novo", which names no address, the next repair goes to defaultHost.
    put("app/config.js", R"({"url": "https://s.test/rel/latest.json"})");
    put("app/a.js", "a-velho");
    // It has no page on the site either, so fetching it by mistake would fail the repair.
    put("app/b.js", "b-novo");  // already in order
    put("Quillmark.html", "pagina-velha");
    put("Quillmark.exe", "programa");
    cfg.root = root;
    cfg.dataDir = dataDir;
    cfg.exePath = test::nbPath(root, "Quillmark.exe");
    cfg.defaultHost = "https://padrao.test";
    cfg.key = updateKeyFrom(tv::kRepairKeyX, tv::kRepairKeyY);
    cfg.client = [this] { return site.getter(); };
    // A fixed clock keeps the ?v= of the manifest address the same in every run.
    cfg.unixSeconds = [] { return 1700000000; };
    site.pages["https://s.test/rel/latest.json"] = {200, tv::kRepairEnv};
    site.pages["https://s.test/rel/r/app/config.js"] = {200, "cfg-novo"};
    site.pages["https://s.test/rel/r/app/a.js"] = {200, "a-novo"};
    site.pages["https://s.test/rel/r/Quillmark.html"] = {200, "pagina-nova"};
  }
  // A failed ASSERT in here ends only this helper; the calling test goes on with the failure
  // recorded.
  void put(const std::string& rel, const std::string& data) { ASSERT_TRUE(fs::writeFile(test::nbPath(root, rel), data)); }
  // The marker tells a missing file from an empty one, which gives "".
  std::string get(const std::string& rel) { return fs::readFile(test::nbPath(root, rel)).value_or("<nada>"); }
  std::string version() { return fs::readFile(fs::join(dataDir, "versao-instalada.txt")).value_or("<nada>"); }

  std::string root, dataDir;
  Site site;
  RepairConfig cfg;
  test::LogCapture log;
};

TEST_F(Repair, FetchesOnlyWhatDiffersAndWritesTheConfigurationLast) {
  RepairResult r = repairInstall(cfg);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.version, "2.5.0");
  // The order is the order of repair, with app/config.js at the end. app/b.js is missing from the
  // list because its content already matched.
  EXPECT_EQ(r.fixed, (std::vector<std::string>{"app/a.js", "Quillmark.html", "app/config.js"}));
  EXPECT_FALSE(r.exe);
  EXPECT_EQ(get("app/a.js"), "a-novo");
  EXPECT_EQ(get("app/config.js"), "cfg-novo");
  EXPECT_EQ(version(), "2.5.0");
  EXPECT_FALSE(fs::exists(test::nbPath(root, "app/a.js.tmp-ov")));
  // Paths outside the pattern or holding ".." are never fetched, though signed.
  std::vector<std::string> want = {"https://s.test/rel/latest.json", "https://s.test/rel/r/app/a.js",
                                   "https://s.test/rel/r/Quillmark.html", "https://s.test/rel/r/app/config.js"};
  EXPECT_EQ(site.asked, want);
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/x.json")));
  EXPECT_TRUE(log.has("reparo: ok, versão 2.5.0 arquivos: app/a.js, Quillmark.html, app/config.js"));
  // The manifest is read up to 8 MiB, each file up to 200 MiB (a longer one then fails its hash).
  EXPECT_EQ(site.limits["https://s.test/rel/latest.json"], 8u << 20);
  EXPECT_EQ(site.limits["https://s.test/rel/r/app/a.js"], 200u << 20);

  // The new configuration names no address: the built-in one serves. Everything
  // is in order now: nothing fetched, "fixed" empty, the version still written.
  site.pages["https://padrao.test/update/latest.json"] = {200, tv::kRepairEnv};
  // The first run left 2.5.0 here. Putting back an older version lets the last check tell a new
  // write from a leftover.
  ASSERT_TRUE(fs::writeFile(fs::join(dataDir, "versao-instalada.txt"), "2.4.0"));
  site.asked.clear();
  r = repairInstall(cfg);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.fixed.empty());
  EXPECT_EQ(site.asked, (std::vector<std::string>{"https://padrao.test/update/latest.json"}));
  EXPECT_EQ(version(), "2.5.0");
}

// The old text of app/a.js and Quillmark.html must survive although the site has new pages for
// both: one failed download stops the repair before the first write, so the installation never
// ends up half old and half new. The version file is not written either.
TEST_F(Repair, AFailedDownloadWritesNothing) {
  site.pages["https://s.test/rel/latest.json"] = {200, tv::kRepairEnvThree};
  site.pages["https://s.test/rel/r/app/d.js"] = {404, "não há"};
  put("app/d.js", "d-velho");
  RepairResult r = repairInstall(cfg);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "app/d.js: site respondeu 404");
  // The version is known once the manifest is accepted, so a repair that fails later still reports
  // it.
  EXPECT_EQ(r.version, "2.5.0");
  EXPECT_EQ(get("app/a.js"), "a-velho");
  EXPECT_EQ(get("app/d.js"), "d-velho");
  EXPECT_EQ(get("Quillmark.html"), "pagina-velha");
  EXPECT_EQ(version(), "<nada>");
  EXPECT_TRUE(log.has("reparo: falhou: app/d.js: site respondeu 404"));
}

// The rows follow the repair's steps: status, envelope, signature, manifest, version, file hash.
// The long row puts 8388608 blanks after the first character, where JSON allows them, so only the
// byte limit can break it: the getter passes on that character and 8388607 blanks.
TEST_F(Repair, ErrorTable) {
  const UpdateKey repairKey = cfg.key;
  // The unreadable manifest is signed with a different key. Under the repair's own key it would
  // stop at the signature and never reach the "lista ilegível" step.
  const UpdateKey otherKey = updateKeyFrom(tv::kUnreadableKeyX, tv::kUnreadableKeyY);
  struct Case {
    std::string name;
    std::pair<int, std::string> manifest;
    std::string want;
    const UpdateKey* key = nullptr;  // the repair's own key when null
  } cases[] = {
      {"status", {503, "x"}, "site respondeu 503"},
      {"not JSON", {200, "<html>"}, "lista de atualização ilegível"},
      {"bad signature", {200, R"({"Payload":"e30","Sig":"AAAA"})"}, "assinatura da lista inválida"},
      {"signed, no manifest", {200, tv::kRepairEnvUnreadable}, "lista ilegível", &otherKey},
      {"older", {200, tv::kRepairEnvOld}, "a versão do site é mais velha que a instalada"},
      {"63-digit hash", {200, tv::kRepairEnvH63}, "app/c.js: arquivo baixado não confere (SHA-256)"},
      {"over 8 MiB", {200, std::string(tv::kRepairEnv).insert(1, std::string(8 << 20, ' '))},
       "lista de atualização ilegível"},
  };
  // The download itself must succeed, so that the row with the short hash fails on the comparison:
  // a SHA-256 in hex has 64 digits, and 63 can match no file.
  site.pages["https://s.test/rel/r/app/c.js"] = {200, "c"};
  for (const Case& c : cases) {
    site.pages["https://s.test/rel/latest.json"] = c.manifest;
    cfg.key = c.key ? *c.key : repairKey;
    site.asked.clear();
    RepairResult r = repairInstall(cfg);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.want) << c.name;
    // Nothing may change in any row. This also lets the rows share one installation.
    EXPECT_EQ(get("app/a.js"), "a-velho") << c.name;
    EXPECT_EQ(version(), "<nada>") << c.name;
  }
  // The same envelope under another key is a bad signature.
  site.pages["https://s.test/rel/latest.json"] = {200, tv::kRepairEnvUnreadable};
  // The last row of the table brings no key, so cfg.key is the repair's own again at this point.
  EXPECT_EQ(repairInstall(cfg).error, "assinatura da lista inválida");
  site.pages.erase("https://s.test/rel/latest.json");
  RepairResult r = repairInstall(cfg);
  EXPECT_EQ(r.error, "sem internet ou site fora do ar (GET https://s.test/rel/latest.json?v=1700000000: conexão recusada)");
  // The manifest page is still gone, so a repair that tried the network would report the
  // connection error. The other message shows that fromTemp is checked before any fetch.
  cfg.fromTemp = true;
  EXPECT_EQ(repairInstall(cfg).error, "aberto de dentro do zip");
}

TEST_F(Repair, StagesASignedExecutable) {
  site.pages["https://s.test/rel/latest.json"] = {200, tv::kRepairEnvExe};
  // This host is neither the manifest's nor the default one: the program's address comes from the
  // manifest and is not built from the base of the other files.
  site.pages["https://outro.test/x/bin/Quillmark.exe"] = {200, std::string(1 << 10, 'E')};
  RepairResult r = repairInstall(cfg);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.exe);
  EXPECT_EQ(get("Quillmark-novo.exe"), std::string(1 << 10, 'E'));
  EXPECT_FALSE(get("Quillmark-novo.exe.sig").empty());
  // The installed program stays as it is; the new one and its signature wait beside it under the
  // -novo name.
  EXPECT_EQ(get("Quillmark.exe"), "programa");

  // A signature that fails: "exe" false, "ok" true, nothing staged.
  (void)fs::remove(test::nbPath(root, "Quillmark-novo.exe"));
  (void)fs::remove(test::nbPath(root, "Quillmark-novo.exe.sig"));
  site.pages["https://s.test/rel/latest.json"] = {200, tv::kRepairEnvExeBadSig};
  r = repairInstall(cfg);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.exe);
  EXPECT_FALSE(fs::exists(test::nbPath(root, "Quillmark-novo.exe")));
}

// A failed repair still answers 200, and the page has to read "ok" and "error". Here "fixed" is
// null rather than an empty list, the keys come in alphabetical order and the body ends in a line
// break.
TEST_F(Repair, AnswerForm) {
  site.pages["https://s.test/rel/latest.json"] = {503, ""};
  httplib::Request req;
  httplib::Response res;
  Call c{req, res};
  handleRepair(c, cfg);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"error\":\"site respondeu 503\",\"exe\":false,\"fixed\":null,\"ok\":false,\"version\":\"\"}\n");
}

// Counts how many threads are in a fetch at once. The results are not checked, because the run
// that comes second may find the new configuration, which names no address, and the default host
// has no page here.
TEST_F(Repair, TwoRepairsRunOneAfterTheOther) {
  std::atomic<int> inside{0}, most{0};
  cfg.client = [&] {
    RepairGet inner = site.getter();
    // inner is copied because it is a local of the outer lambda, which has returned by the time of
    // the fetch. The count goes up before inner is called, since the lock inside the getter would
    // hide two fetches at once.
    return RepairGet([&, inner](const std::string& u, size_t l) {
      int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::yield();
      auto r = inner(u, l);
      --inside;
      return r;
    });
  };
  std::thread a([&] { repairInstall(cfg); });
  std::thread b([&] { repairInstall(cfg); });
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(Repair, WaitsForAPageWriteOfTheSameFile) {
  // The page writes app/a.js through the file API; its temporary file is held
  // open (in the write step) until the test lets it go.
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, go = false;
  FileApiConfig files;
  files.root = root;
  // This is the hash of the body that the page posts below; the two texts must be changed
  // together.
  files.update = [](const std::string&) { return std::optional<std::string>(sha256Hex("a-pagina")); };
  WriteOps base = defaultWriteOps();
  files.ops.writeTemp = [&](const std::string& p, std::string_view d) {
    std::unique_lock l(mu);
    inside = true;
    cv.notify_all();
    // Waiting gives mu back, so the test can look at inside and later set go while this write
    // stays held.
    cv.wait(l, [&] { return go; });
    return base.writeTemp(p, d);
  };
  FileApi api(files);
  std::thread page([&] {
    httplib::Request req;
    req.method = "POST";
    req.params.emplace("path", "app/a.js");
    req.body = "a-pagina";
    httplib::Response res;
    Call c{req, res};
    api.write(c);
    EXPECT_EQ(res.status, 200) << res.body;
  });
  {
    // The repair may start only once the page is inside its write. Started earlier, it could reach
    // the file first and the test would show nothing.
    std::unique_lock l(mu);
    cv.wait(l, [&] { return inside; });
  }
  std::atomic<bool> repaired{false};
  std::thread repair([&] {
    EXPECT_TRUE(repairInstall(cfg).ok);
    repaired = true;
  });
  // While the page's write is under way the repair must not get to the file.
  // (Without the shared lock it finishes at once; 2 s is a wide margin.)
  std::unique_lock l(mu);
  // Nobody notifies cv when repaired is set, and none is needed: when the time is up, wait_for
  // returns what the predicate says then.
  EXPECT_FALSE(cv.wait_for(l, std::chrono::seconds(2), [&] { return repaired.load(); }));
  // go is set under mu, and mu must be released before the joins, because the page's thread needs
  // it to return from its wait.
  go = true;
  cv.notify_all();
  l.unlock();
  page.join();
  repair.join();
  EXPECT_EQ(get("app/a.js"), "a-novo");  // the repair's write came second, whole
  EXPECT_FALSE(fs::exists(test::nbPath(root, "app/a.js.tmp-ov")));
}

}  // namespace
}  // namespace qm
