/*
 * Checks how data is carried over from the browser profile of an older version, first through
 * plain functions for paths, addresses and arguments, then through four HTTP routes on a live
 * local server. The LegacyRoutes fixture gives each test its own folder, server and client;
 * launches end in a recorder instead of a real browser, and an export is one file on disk. A start
 * request deletes that file, a data post writes it and a result request reads it back, while check
 * reports on the profile. Posted bodies are order-dependent, because a refused one must leave the
 * earlier export in place.
 */
#include "host/legacyimport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "common/fs.h"
#include "server/server.h"
#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

// The environment value wins only when it is an absolute path, by drive or by network share; empty
// or relative values give way to the known folder. A trailing backslash must not double the
// separator, so "C:\Local\" yields "C:\Local\Marrowfen\Perfil". With neither value the result is
// empty, not a relative "Marrowfen\Perfil".
TEST(LegacyPaths, ProfileFolderFallsBackToTheKnownFolder) {
  struct Case {
    std::string env, known, want;
  } cases[] = {
      {"C:\\Users\\Zé\\AppData\\Local", "D:\\Outro", "C:\\Users\\Zé\\AppData\\Local\\Marrowfen\\Perfil"},
      {"C:\\Local\\", "D:\\Outro", "C:\\Local\\Marrowfen\\Perfil"},
      {"\\\\srv\\perfis\\ana", "D:\\Outro", "\\\\srv\\perfis\\ana\\Marrowfen\\Perfil"},
      {"", "C:\\Users\\ana\\AppData\\Local", "C:\\Users\\ana\\AppData\\Local\\Marrowfen\\Perfil"},
      {"Local", "C:\\K", "C:\\K\\Marrowfen\\Perfil"},  // relative: would land in the current folder
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(legacyProfileDir(c.env, c.known), c.want) << c.env << " | " << c.known;
}

TEST(LegacyPaths, FileAddressIsPercentEncoded) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"C:\\Caderno\\Quillmark.html", "file:///C:/Caderno/Quillmark.html"},
      {"C:\\Meus Cadernos\\Zé Ção\\Quillmark.html", "file:///C:/Meus%20Cadernos/Z%C3%A9%20%C3%87%C3%A3o/Quillmark.html"},
      // These would end the path or start a fragment or an escape.
      {"D:\\a#1\\b?c\\100%\\Quillmark.html", "file:///D:/a%231/b%3Fc/100%25/Quillmark.html"},
      {"C:\\x\"<y>{z}^`|[]\\Q.html", "file:///C:/x%22%3Cy%3E%7Bz%7D%5E%60%7C%5B%5D/Q.html"},
      // What may stand in a path stays as it is.
      {"C:\\a-b_c.d~e\\(1)!$&'*+,;=@\\Q.html", "file:///C:/a-b_c.d~e/(1)!$&'*+,;=@/Q.html"},
      {"\\\\srv\\share\\Quillmark.html", "file://///srv/share/Quillmark.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileURL(c.path), c.want) << c.path;
}

// The fragment decides the shape of the command line. With one, it is glued to the address and a
// small window size is added as the sixth argument; with an empty one, the address stays bare and
// the size is left out, leaving five.
TEST(LegacyPaths, BrowserArgumentsForExportAndOpen) {
  std::string url = "file:///C:/Caderno/Quillmark.html";
  std::string profile = "C:\\L\\Marrowfen\\Perfil";
  std::string frag = exportFragment(47822, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(frag, "#ovexport=47822-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(legacyBrowserArgs(url, profile, frag),
            (std::vector<std::string>{"--app=file:///C:/Caderno/Quillmark.html#ovexport=47822-0123456789abcdef0123456789abcdef",
                                      "--user-data-dir=C:\\L\\Marrowfen\\Perfil", "--no-first-run",
                                      "--no-default-browser-check", "--allow-file-access-from-files",
                                      "--window-size=520,360"}));
  EXPECT_EQ(legacyBrowserArgs(url, profile, ""),
            (std::vector<std::string>{"--app=file:///C:/Caderno/Quillmark.html",
                                      "--user-data-dir=C:\\L\\Marrowfen\\Perfil", "--no-first-run",
                                      "--no-default-browser-check", "--allow-file-access-from-files"}));
}

// The expected 700 comes from "c", three folders down. Larger numbers are planted wherever the
// walk must not take them: 9000 and 8000 on folders, and 99999 behind the junction, so a wrong
// turn changes the result.
TEST(LegacyPaths, NewestFileWalksEveryDepthAndSkipsWhatCannotBeRead) {
  // A tree by folder; "x" folders cannot be listed.
  auto file = [](const char* name, std::int64_t ms) { return fs::DirEntry{.name = name, .mtimeMs = ms}; };
  auto folder = [](const char* name, std::int64_t ms) { return fs::DirEntry{.name = name, .dir = true, .mtimeMs = ms}; };
  // A junction to a folder is listed as a folder and a link: never entered.
  fs::DirEntry junction{.name = "ligacao", .dir = true, .link = true, .mtimeMs = 250};
  // Keys are built with fs::join because the lister finds a folder only by its exact string, and
  // the separator must match the one the walk produces.
  std::map<std::string, std::vector<fs::DirEntry>> tree = {
      {"r", {file("a.ldb", 100), folder("sub", 9000), folder("x", 1), junction}},
      {fs::join("r", "sub"), {folder("deep", 5), file("b.log", 200)}},
      {fs::join(fs::join("r", "sub"), "deep"), {file("c", 700), folder("vazia", 8000)}},
      {fs::join(fs::join(fs::join("r", "sub"), "deep"), "vazia"), {}},
      {fs::join("r", "ligacao"), {file("longe", 99999)}},
  };
  // A folder missing from the map fails to list, which is how "x" becomes unreadable. Its failure
  // must not end the walk or discard times found elsewhere.
  TimedLister list = [&](const std::string& p) -> Result<std::vector<fs::DirEntry>> {
    auto it = tree.find(p);
    if (it == tree.end()) return fail("sem acesso");
    return it->second;
  };
  // Folders' own times never count, however new.
  EXPECT_EQ(newestFileMs("r", list), 700);
  EXPECT_EQ(newestFileMs(fs::join("r", "sub"), list), 700);
  // Zero stands for both an empty folder and, in the next check, a starting folder that cannot be
  // listed; callers cannot tell the two apart from this value.
  EXPECT_EQ(newestFileMs(fs::join(fs::join(fs::join("r", "sub"), "deep"), "vazia"), list), 0);
  EXPECT_EQ(newestFileMs("nada", list), 0);
}

// The four routes on a server of their own, over a temporary profile and data
// folder, with a recording launcher.
class LegacyRoutes : public ::testing::Test {
 protected:
  // Order matters here: the port is known only after binding, the config needs that port and the
  // token, and the routes are registered before the server starts serving. The profile folder is
  // deliberately not created, so a test that needs it makes it.
  void SetUp() override {
    static int n = 0;
    // The counter separates tests within one run, and the removal below clears what an earlier run
    // left under the same name. The "é" here and the space in "Meu Caderno" push every route
    // through non-ASCII and escaped paths.
    base = fs::join(::testing::TempDir(), "qm-legado-" + std::to_string(++n) + "-Zé");
    std::error_code ec;
    std::filesystem::remove_all(u8(base), ec);
    ASSERT_TRUE(fs::makeDirs(fs::join(base, "dados")));
    auto port = test::bindAnyPort(server, fs::join(base, "Meu Caderno"));
    ASSERT_TRUE(port) << port.error();
    LegacyImportConfig cfg;
    cfg.profileDir = fs::join(fs::join(base, "Marrowfen"), "Perfil");
    cfg.exportFile = fs::join(fs::join(base, "dados"), "versao-antiga.json");
    cfg.pageFile = fs::join(server.config().root, "Quillmark.html");
    cfg.port = *port;
    cfg.token = server.token();
    // Reads the member at call time, so a test can change the browser after SetUp and the next
    // start request sees it.
    cfg.findBrowser = [this] { return browser; };
    cfg.launcher = &launcher;
    // Must run before LegacyImport is built from the config, or a derived fixture's changes would
    // not reach it.
    configure(cfg);
    exportFile = cfg.exportFile;
    profile = cfg.profileDir;
    // Each route's lambda holds a share of this object, which keeps it alive after SetUp returns.
    auto legacy = std::make_shared<LegacyImport>(cfg);
    server.route("/api/legacy/check", [legacy](Call& c) { legacy->check(c); });
    server.route("/api/legacy/start", [legacy](Call& c) { legacy->start(c); });
    server.route("/api/legacy/data", [legacy](Call& c) { legacy->data(c); });
    server.route("/api/legacy/result", [legacy](Call& c) { legacy->result(c); });
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    cli->set_read_timeout(60, 0);
  }
  // Hook for derived fixtures. It is called from SetUp, not from a constructor, so the override is
  // reached and the derived members it points to already exist.
  virtual void configure(LegacyImportConfig&) {}

  // Marks the bytes as UTF-8. A path built from plain char would be read in the system code page
  // on Windows, and "Zé" would name a different folder.
  static std::filesystem::path u8(const std::string& s) {
    return std::filesystem::path(reinterpret_cast<const char8_t*>(s.c_str()));
  }
  // Appends the token with "&" when a query is already present: "/api/legacy/start?open=1" becomes
  // "/api/legacy/start?open=1&t=...".
  std::string withToken(const std::string& path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + server.token();
  }
  httplib::Result get(const std::string& path) { return cli->Get(withToken(path).c_str()); }
  httplib::Result post(const std::string& body) {
    return cli->Post(withToken("/api/legacy/data").c_str(), body, "text/plain");
  }
  // The marker for an unreadable or absent file is not valid JSON, so it cannot be mistaken for an
  // accepted export.
  std::string stored() { return fs::readFile(exportFile).value_or("<ausente>"); }
  // Creates a file under Default/IndexedDB in the profile with a chosen modification time in Unix
  // milliseconds. An ASSERT failing in here leaves only this helper; the calling test goes on.
  void touch(const std::string& rel, std::int64_t mtimeMs) {
    std::string p = profile;
    for (const auto& part : {"Default", "IndexedDB"}) p = fs::join(p, part);
    std::string path = p;
    std::string_view r = rel;
    // Each piece before a "/" becomes a folder and what remains is the file name: "a/b/c" gives
    // folders a and b, then file c.
    for (size_t at; (at = r.find('/')) != std::string_view::npos; r.remove_prefix(at + 1))
      path = fs::join(path, r.substr(0, at));
    ASSERT_TRUE(fs::makeDirs(path));
    path = fs::join(path, r);
    ASSERT_TRUE(fs::writeFile(path, "x"));
    // The file clock's epoch differs between platforms, so the Unix time has to be converted
    // rather than used as a raw count.
    auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(mtimeMs)));
    // Set after writing, since the write itself would stamp the current time.
    std::filesystem::last_write_time(u8(path), when);
  }

  std::string base, exportFile, profile;
  // Need not exist on disk, because the recorder only notes the command.
  std::string browser = "C:\\Programas\\Edge\\msedge.exe";
  ApiServer server;
  test::RecordingLauncher launcher;
  std::unique_ptr<httplib::Client> cli;
};

// Walks through three states: no profile, a profile without storage, and a profile with files. A
// zero time with "profile":true therefore means that no storage file was found.
TEST_F(LegacyRoutes, CheckReportsTheProfileAndItsNewestStorageFile) {
  EXPECT_EQ(get("/api/legacy/check")->body, "{\"mtime\":0,\"profile\":false}\n");
  ASSERT_TRUE(fs::makeDirs(profile));
  auto r = get("/api/legacy/check");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->body, "{\"mtime\":0,\"profile\":true}\n");  // no Default\IndexedDB

  // Whole seconds: the C runtime's time setter on Windows keeps no less (the
  // end-to-end test sets milliseconds from outside).
  touch("https_caderno_0.indexeddb.leveldb/000003.log", 1700000000000);
  // The newest time sits in the deepest folder, and the file written last is the oldest, so
  // neither depth nor creation order can give the right answer by luck.
  touch("https_caderno_0.indexeddb.leveldb/fundo/MANIFEST-000001", 1700000555000);
  touch("raso.txt", 1600000000000);
  // The folders were made just now: their own times are newer and do not count.
  EXPECT_EQ(get("/api/legacy/check")->body, "{\"mtime\":1700000555000,\"profile\":true}\n");
}

// Only the exact value "1" opens the old page; "0", "sim" or no value exports. When the parameter
// is repeated the first one counts, so "?open=1&open=0" opens and the reverse exports.
TEST_F(LegacyRoutes, StartExportsOrOpensAndAlwaysDropsTheLastExport) {
  std::string app = "--app=" + fileURL(fs::join(fs::join(base, "Meu Caderno"), "Quillmark.html"));
  std::string fixed = "|--user-data-dir=" + profile + "|--no-first-run|--no-default-browser-check|--allow-file-access-from-files";
  std::string frag = "#ovexport=" + std::to_string(server.port()) + "-" + server.token();
  struct Case {
    std::string query, want;
  } cases[] = {
      {"", "start " + browser + "|" + app + frag + fixed + "|--window-size=520,360"},
      {"?open=0", "start " + browser + "|" + app + frag + fixed + "|--window-size=520,360"},
      {"?open=1", "start " + browser + "|" + app + fixed},
      {"?open=1&open=0", "start " + browser + "|" + app + fixed},
      {"?open=0&open=1", "start " + browser + "|" + app + frag + fixed + "|--window-size=520,360"},
      {"?open=sim", "start " + browser + "|" + app + frag + fixed + "|--window-size=520,360"},
  };
  // The expected commands are built with fileURL too, so they would agree with a wrong encoding;
  // this check pins the escaped space independently.
  EXPECT_NE(app.find("Meu%20Caderno/Quillmark.html"), std::string::npos) << app;
  for (const auto& c : cases) {
    // Rewritten on every pass because each start removes it; otherwise the absence check would
    // prove nothing after the first case.
    ASSERT_TRUE(fs::writeFile(exportFile, "{\"velho\":1}"));
    auto r = get("/api/legacy/start" + c.query);
    EXPECT_EQ(r->status, 200) << c.query;
    EXPECT_EQ(r->body, "{\"ok\":true}\n") << c.query;
    // Comparing with a one-element list also rules out a second launch in the same request.
    EXPECT_EQ(launcher.take(), std::vector<std::string>{c.want}) << c.query;
    EXPECT_FALSE(fs::exists(exportFile)) << c.query;
  }
}

TEST_F(LegacyRoutes, StartFailures) {
  ASSERT_TRUE(fs::writeFile(exportFile, "1"));
  browser = "";
  auto r = get("/api/legacy/start");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "sem navegador\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(fs::exists(exportFile));  // removed before the browser was looked for
  EXPECT_TRUE(launcher.take().empty());
  EXPECT_EQ(get("/api/legacy/result")->status, 204);
}

// Only start fails; its text must travel unchanged to the HTTP answer.
class FailingLauncher final : public Launcher {
 public:
  void shellOpen(const std::string&) override {}
  Status start(const std::string&, const std::vector<std::string>&) override {
    return fail("O sistema não pode encontrar o arquivo especificado.");
  }
  Status selectInFolder(const std::string&) override { return {}; }
};

class LegacyRoutesNoStart : public LegacyRoutes {
  void configure(LegacyImportConfig& cfg) override { cfg.launcher = &failing; }
  FailingLauncher failing;
};

TEST_F(LegacyRoutesNoStart, BrowserThatDoesNotStartAnswersTheSystemText) {
  auto r = get("/api/legacy/start?open=1");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "O sistema não pode encontrar o arquivo especificado.\n");
}

// The cases run in sequence and share one stored file. A refused body expects the content of the
// last accepted one, so reordering or removing a case changes what its successors must find. An
// empty body counts as accepted and is stored as "null", which keeps the result readable as JSON.
TEST_F(LegacyRoutes, DataStoresValidJsonAndResultGivesItBack) {
  test::LogCapture log;
  EXPECT_EQ(get("/api/legacy/result")->status, 204);
  EXPECT_EQ(get("/api/legacy/result")->body, "");

  // Sits exactly on the nesting limit: 256 levels are accepted, and the same text wrapped in one
  // more pair of brackets is refused.
  const std::string nest256 = std::string(256, '[') + std::string(256, ']');
  struct Case {
    std::string body;
    int status;
    std::string answer, stored;
  } cases[] = {
      {"", 200, "{\"ok\":true}\n", "null"},
      {"{\"notas\":[1,2,{\"t\":\"olá\"}]}", 200, "{\"ok\":true}\n", "{\"notas\":[1,2,{\"t\":\"olá\"}]}"},
      {" [1, 2]\n", 200, "{\"ok\":true}\n", " [1, 2]\n"},  // stored byte for byte
      {"{\"a\":1", 400, "json inválido\n", " [1, 2]\n"},  // cut short: nothing written
      {"{\"a\":1}{\"b\":2}", 400, "json inválido\n", " [1, 2]\n"},
      {"notas", 400, "json inválido\n", " [1, 2]\n"},
      {"   ", 400, "json inválido\n", " [1, 2]\n"},
      {nest256, 200, "{\"ok\":true}\n", nest256},
      {"[" + nest256 + "]", 400, "json inválido\n", nest256},  // nested too deep
      {"\"texto\"", 200, "{\"ok\":true}\n", "\"texto\""},
  };
  for (const auto& c : cases) {
    auto r = post(c.body);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_EQ(r->body, c.answer) << c.body;
    // Required on refusals as well. A page opened from a file address has a different origin from
    // the server, and without this header the browser hides the answer from its script.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*") << c.body;
    EXPECT_EQ(stored(), c.stored) << c.body;
    // Read after refusals too: a bad post must neither empty the result nor turn it into a 204.
    auto back = get("/api/legacy/result");
    EXPECT_EQ(back->status, 200) << c.body;
    EXPECT_EQ(back->get_header_value("Content-Type"), "application/json") << c.body;
    EXPECT_EQ(back->body, c.stored) << c.body;
  }
  // The count is of bytes stored, not received: the empty body logs 4 for "null", and " [1, 2]\n"
  // logs 8.
  EXPECT_TRUE(log.has(" versão antiga recebida: 4 bytes"));
  EXPECT_TRUE(log.has(" versão antiga recebida: 8 bytes"));
#ifndef _WIN32
  auto perms = std::filesystem::status(u8(exportFile)).permissions();
  // The export must be readable and writable by its owner alone. Masking with perms::all drops
  // special bits, so only the ordinary permissions are compared.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  // Other methods: an empty answer, nothing stored.
  auto g = get("/api/legacy/data");
  EXPECT_EQ(g->status, 200);
  EXPECT_EQ(g->body, "");
  EXPECT_EQ(g->get_header_value("Access-Control-Allow-Origin"), "*");
  auto put = cli->Put(withToken("/api/legacy/data").c_str(), "[3]", "text/plain");
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->body, "");
  EXPECT_EQ(stored(), "\"texto\"");
  // The same connection still serves after the unread body.
  EXPECT_EQ(get("/api/legacy/result")->body, "\"texto\"");

  // Every start drops the export.
  EXPECT_EQ(get("/api/legacy/start?open=1")->status, 200);
  EXPECT_EQ(get("/api/legacy/result")->status, 204);
}

// With its folder missing, the export cannot be written. The sender must get an error rather than
// the usual acknowledgement, since it could otherwise believe the data had arrived.
TEST_F(LegacyRoutes, FailedWriteIsReportedNotAcknowledged) {
  test::LogCapture log;
  std::error_code ec;
  std::filesystem::remove_all(u8(fs::join(base, "dados")), ec);  // the data folder is gone
  auto r = post("{\"a\":1}");
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(log.has(" versão antiga: não consegui gravar "));
  EXPECT_FALSE(log.has("versão antiga recebida"));
  EXPECT_EQ(get("/api/legacy/result")->status, 204);
}

// Calls the client directly to bypass withToken. Beyond the 403, it confirms that the refused
// requests had no effect: nothing stored and nothing launched.
TEST_F(LegacyRoutes, RoutesNeedTheToken) {
  for (const char* path : {"/api/legacy/check", "/api/legacy/start", "/api/legacy/data", "/api/legacy/result"}) {
    auto r = cli->Get(path);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body, "proibido\n") << path;
  }
  EXPECT_EQ(cli->Post("/api/legacy/data", "[1]", "text/plain")->status, 403);
  EXPECT_EQ(stored(), "<ausente>");
  EXPECT_TRUE(launcher.take().empty());
}

TEST_F(LegacyRoutes, ResultNeverShowsHalfAnExport) {
  // Two exports of different sizes posted over and over while another page
  // reads the result: every read is one of them whole.
  const std::string a = "[" + std::string(256 << 10, ' ') + "1]";
  const std::string b = "{\"b\":\"" + std::string(64 << 10, 'b') + "\"}";
  // Stored before the writer starts, so that the file exists from the first read on; a 204 in the
  // loop would count as a failure.
  ASSERT_EQ(post(a)->status, 200);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The writer has its own client because the fixture's is busy reading on the main thread.
    httplib::Client w("127.0.0.1", server.port());
    for (int i = 0; i < 40; ++i) {
      // Starts with b, as a is already stored, and then alternates so that each post replaces a
      // body of the other size.
      auto r = w.Post(withToken("/api/legacy/data").c_str(), i % 2 ? a : b, "text/plain");
      if (!r || r->status != 200) ADD_FAILURE() << "post " << i;
    }
    done = true;
  });
  int reads = 0, whole = 0;
  while (!done) {
    auto r = get("/api/legacy/result");
    ++reads;
    if (r && r->status == 200 && (r->body == a || r->body == b)) ++whole;
    else ADD_FAILURE() << "read " << reads << ": " << (r ? r->status : 0) << ", " << (r ? r->body.size() : 0) << " bytes";
    // Stops at the first bad read. It has to be a break, not a return: leaving the test with the
    // thread unjoined would terminate the program.
    if (whole != reads) break;
  }
  writer.join();
  // Without a single read, the equality below would hold as 0 == 0 and prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(whole, reads);
}

}  // namespace
}  // namespace qm
