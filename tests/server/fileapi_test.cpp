/*
 * Drives the notebook's file routes through HTTP requests and checks three things together: the
 * status, the text of the answer and what is left on disk. The fixture supplies the running server
 * and its root folder. Some helpers send requests (write, call, get), while others work on the
 * disk directly (put, file), so state can be prepared or inspected without the routes under test.
 * Threads with clients of their own exercise replacement, races and locks. One derived fixture
 * swaps the write steps for ones that fail on chosen bodies, and the last test calls the lock
 * lookup without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/printlocks.h"
#include "tests/server/notebookfixture.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using test::NotebookServer;

class FileApiTest : public NotebookServer {};

TEST_F(FileApiTest, WriteReadBackAndRefusals) {
  test::LogCapture log;
  auto r = write("data/notas.json", "{\"a\":1}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(file("data/notas.json"), "{\"a\":1}");
  EXPECT_EQ(write("data/sub/nova/x.json", "1")->status, 200);  // parents are made
  EXPECT_EQ(file("data/sub/nova/x.json"), "1");
  // A leading backslash and backslash separators are accepted. The same path with the body
  // alert(1) is refused below, so for this file the content decides and not only the name.
  EXPECT_EQ(write("\\data\\Notas.js", "window.MF_NOTAS = [];")->status, 200);

  // The status separates two kinds of refusal that can share one text. Paths that climb out, name
  // a drive, carry a colon or are empty get 400; paths inside the notebook whose name, type or
  // content is not allowed get 403. So "data/x." and "../fora.json" both answer "caminho
  // inválido", with 403 and 400.
  struct Case {
    std::string path, body;
    int status;
    std::string text;
  } cases[] = {
      {"data/notas.js", "alert(1)", 403, "arquivo de dados inválido"},
      {"DATA\\NOTAS.JS", "alert(1)", 403, "arquivo de dados inválido"},
      {"data/x.exe", "MZ", 403, "tipo de arquivo bloqueado"},
      {"compartilhados/x.htm", "", 403, "tipo de arquivo bloqueado"},
      {"data/x.", "", 403, "caminho inválido"},
      {"data/a~1.json", "", 403, "caminho inválido"},
      {"data/con .json", "", 403, "caminho inválido"},
      {"data/COM\xC2\xB9.json", "", 403, "caminho inválido"},
      {"Quillmark.html", "x", 403, "só atualização assinada pode trocar arquivos do programa"},
      {"app/app.js", "x", 403, "só atualização assinada pode trocar arquivos do programa"},
      {"../fora.json", "", 400, "caminho inválido"},
      {"C:/x.json", "", 400, "caminho inválido"},
      {"data/x.json:ads", "", 400, "caminho inválido"},
      {"", "", 400, "caminho inválido"},
  };
  for (const auto& c : cases) {
    auto w = write(c.path, c.body);
    ASSERT_TRUE(w) << c.path;
    EXPECT_EQ(w->status, c.status) << c.path;
    EXPECT_EQ(w->body, c.text + "\n") << c.path;
  }
  // The refused write to app/app.js sent "x"; the content from before the request must still be
  // there.
  EXPECT_EQ(file("app/app.js"), "console.log(1)");
  EXPECT_TRUE(log.has(" gravação recusada: data/x.exe tipo de arquivo bloqueado"));
  // The token is valid here, so the 405 comes from the method alone.
  EXPECT_EQ(get("/api/write?t=" + tok() + "&path=data/a.json")->status, 405);
  EXPECT_EQ(get("/api/write?t=" + tok() + "&path=data/a.json")->body, "use POST\n");
}

TEST_F(FileApiTest, AppendAddsAndDataFilesRefuseIt) {
  EXPECT_EQ(write("data/log.txt", "um\n", true)->status, 200);
  EXPECT_EQ(write("data/log.txt", "dois\n", true)->status, 200);
  EXPECT_EQ(file("data/log.txt"), "um\ndois\n");
  ASSERT_EQ(write("data/n.js", "window.MF_NN = 1;")->status, 200);
  // These are the bytes accepted one line earlier as a whole file, so the refusal is due to the
  // append flag and not to the content.
  auto r = write("data/n.js", "window.MF_NN = 1;", true);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "arquivo de dados inválido\n");
}

TEST_F(FileApiTest, ListStatMkdirDelete) {
  put("data/d/a.json", "12345");
  // Placed on disk directly. The folder then holds three entries, a.json, this one and z, and the
  // list must show two: a name with the temporary suffix stays hidden.
  put("data/d/a.json.tmp-ov", "meio");
  ASSERT_TRUE(fs::makeDirs(test::nbPath(root, "data/d/z")));
  ASSERT_TRUE(fs::makeDirs(test::nbPath(root, "data/vazia")));
  auto r = call("/api/list", "data/d");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  Json j = Json::parse(r->body);
  ASSERT_EQ(j.size(), 2u) << r->body;
  EXPECT_TRUE(r->body.starts_with("[{\"name\":\"a.json\",\"dir\":false,\"size\":5},{\"name\":\"z\",\"dir\":true,"));
  EXPECT_EQ(call("/api/list", "data/vazia")->body, "[]\n");
  // A missing folder is a 404 for the list, whereas stat answers a missing path with a normal body
  // saying exists is false.
  EXPECT_EQ(call("/api/list", "data/nada")->status, 404);
  EXPECT_EQ(call("/api/list", "data/nada")->body, "não existe\n");
  EXPECT_EQ(call("/api/list", "../")->status, 400);
  // An empty path means the notebook root here, although the write route refuses it with 400.
  auto top = Json::parse(call("/api/list", "")->body);
  std::set<std::string> names;
  for (auto& e : top) names.insert(e["name"].get<std::string>());
  EXPECT_TRUE(names.count("Quillmark.html") && names.count("app") && names.count("data"));

  EXPECT_EQ(call("/api/stat", "data/d/a.json")->body, "{\"exists\":true,\"dir\":false,\"size\":5}\n");
  EXPECT_EQ(call("/api/stat", "data/d")->body, "{\"exists\":true,\"dir\":true,\"size\":0}\n");
  EXPECT_EQ(call("/api/stat", "data/nada")->body, "{\"exists\":false}\n");
  EXPECT_EQ(call("/api/stat", "..")->status, 400);

  // Neither novo nor fundo is created by the test beforehand, so the route has to make the missing
  // parents too.
  EXPECT_EQ(call("/api/mkdir", "assets/novo/fundo")->body, "{\"ok\":true}\n");
  EXPECT_TRUE(fs::isDir(test::nbPath(root, "assets/novo/fundo")));
  // Both changing routes answer with the same two texts: "../x" is an invalid path, while app/x
  // and the odd name "data/x." count as outside the notebook's folders.
  for (const char* route : {"/api/mkdir", "/api/delete"}) {
    r = call(route, "app/x");
    EXPECT_EQ(r->status, 400) << route;
    EXPECT_EQ(r->body, "fora das pastas do caderno\n") << route;
    EXPECT_EQ(call(route, "data/x.")->body, "fora das pastas do caderno\n") << route;
    EXPECT_EQ(call(route, "../x")->body, "caminho inválido\n") << route;
  }
  // Delete does not recurse. The folder must survive with its content, while the empty data/vazia
  // below can be removed, and removing that one a second time fails with 500.
  r = call("/api/delete", "data/d");  // still holds files
  EXPECT_EQ(r->status, 500);
  EXPECT_TRUE(fs::isDir(test::nbPath(root, "data/d")));
  EXPECT_EQ(call("/api/delete", "data/d/a.json")->body, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/d/a.json")));
  EXPECT_EQ(call("/api/delete", "data/vazia")->body, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/vazia")));
  EXPECT_EQ(call("/api/delete", "data/vazia")->status, 500);
}

// The routes that only look at a path (or hand it to Explorer) refuse the
// forms the writing routes refuse: device names, odd segment ends, NUL.
// Natively such names are plain files, and they are there to be found.
TEST_F(FileApiTest, ListStatAndRevealRefuseOddForms) {
  // With '/' as separator these names can be created, so the files really exist and a refusal
  // cannot be confused with "not found".
  if (fs::separator() == '/') {
    for (const char* f : {"aux", "data/CON", "data/con .json", "data/COM\xC2\xB9.json", "data/lpt\xC2\xB3",
                          "data/x.", "data/x ", "data/ x"})
      put(f, "12");
  }
  // The explicit length of 8 keeps the NUL and the b after it; built from the pointer alone, the
  // string would stop at data/a.
  std::string nul("data/a\0b", 8);
  for (const std::string& p : {std::string("aux"), std::string("data/CON"), std::string("Data\\Con .json"),
                               std::string("data/COM\xC2\xB9.json"), std::string("data/lpt\xC2\xB3"),
                               std::string("data/x."), std::string("data/x "), std::string("data/ x"),
                               std::string("data/a~1"), nul}) {
    for (const char* route : {"/api/list", "/api/stat", "/api/reveal"}) {
      auto r = call(route, p);
      ASSERT_TRUE(r) << route << " " << p;
      EXPECT_EQ(r->status, 400) << route << " " << p;
      EXPECT_EQ(r->body, "caminho inválido\n") << route << " " << p;
    }
  }
  // The reveal requests were refused before anything was handed to the launcher.
  EXPECT_TRUE(launcher.take().empty());
  // Near misses are ordinary names.
  for (const char* p : {"data/COM0.json", "data/consola .json", "data/lpt\xE2\x81\xB4"})
    EXPECT_EQ(call("/api/stat", p)->body, "{\"exists\":false}\n") << p;
}

TEST_F(FileApiTest, OpenAndRevealGoThroughTheLauncher) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"{\"URL\":\"https://exemplo.com.br/x\"}", 200}, {"{\"url\":\"http://a\"}", 200},
      {"{\"Url\":\"mailto:a@b.c\"}", 200},          {"{\"URL\":\"HTTPS://exemplo.com.br\"}", 400},
      {"{\"URL\":\"file:///C:/x\"}", 400},            {"{\"URL\":\"javascript:alert(1)\"}", 400},
      {"não é json", 400},                             {"", 400},
  };
  for (const auto& c : cases) {
    auto r = cli->Post(("/api/open?t=" + tok()).c_str(), c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    if (c.status == 400) EXPECT_EQ(r->body, "link não permitido\n");
  }
  // Three of the eight bodies were accepted, and exactly those three launches are recorded, in
  // request order. Taking them also empties the record, so the check further down sees only the
  // reveal calls.
  EXPECT_EQ(launcher.take(), (std::vector<std::string>{"open https://exemplo.com.br/x", "open http://a",
                                                       "open mailto:a@b.c"}));
  put("data/a.json", "{}");
  std::string sep(1, fs::separator());
  EXPECT_EQ(call("/api/reveal", "")->body, "{\"ok\":true}\n");
  EXPECT_EQ(call("/api/reveal", "data")->body, "{\"ok\":true}\n");
  EXPECT_EQ(call("/api/reveal", "data/a.json")->body, "{\"ok\":true}\n");
  // A file that does not exist still answers ok and is passed on as a select, like an existing
  // file; folders are opened instead.
  EXPECT_EQ(call("/api/reveal", "data/falta.png")->body, "{\"ok\":true}\n");
  EXPECT_EQ(call("/api/reveal", "../x")->status, 400);
  EXPECT_EQ(launcher.take(),
            (std::vector<std::string>{"open " + root, "open " + root + sep + "data",
                                      "select " + root + sep + "data" + sep + "a.json",
                                      "select " + root + sep + "data" + sep + "falta.png"}));
}

// A reader sees the old or the new file whole, never a mix, and never the
// temporary name.
TEST_F(FileApiTest, ReplaceIsAtomicForReaders) {
  // Different letters and different lengths, so a truncated body, or one that mixes both versions,
  // equals neither string.
  std::string a(512 * 1024, 'a'), b(700 * 1024, 'b');
  ASSERT_EQ(write("data/grande.json", a)->status, 200);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0}, listedTmp{0};
  std::thread reader([&] {
    // The reader has its own connection, separate from the one the main thread writes with.
    httplib::Client rc("127.0.0.1", server.port());
    while (!stop) {
      auto r = rc.Get(("/data/grande.json?t=" + tok()).c_str());
      // No answer at all also counts as bad, so a moment in which the file is missing or cannot be
      // opened is caught too.
      if (!r || r->status != 200 || (r->body != a && r->body != b)) ++bad;
      auto l = rc.Get(("/api/list?t=" + tok() + "&path=data").c_str());
      if (l && l->body.find("tmp-ov") != std::string::npos) ++listedTmp;
      ++reads;
    }
  });
  // The first pass writes b over the initial a, and they alternate from there, so each of the 40
  // writes changes the content.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(write("data/grande.json", i % 2 ? a : b)->status, 200);
  // Waits for at least 20 rounds before stopping; otherwise zero bad reads could merely mean that
  // the reader hardly ran.
  ASSERT_TRUE(test::eventually([&] { return reads.load() >= 20; }, std::chrono::seconds(30)));
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(listedTmp.load(), 0);
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/grande.json.tmp-ov")));
}

TEST_F(FileApiTest, SixteenConcurrentWritesLeaveOneWhole) {
  std::vector<std::string> bodies;
  // Each body has its own letter and length: number 3 is 204800 + 2331 = 207131 bytes of 'D'. Any
  // mix of two writers therefore matches none of them.
  for (int i = 0; i < 16; ++i) bodies.push_back(std::string(200 * 1024 + i * 777, static_cast<char>('A' + i)));
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  // The index is captured by value because the loop changes it while the threads run; the rest is
  // shared by reference and outlives them through the joins.
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server.port());
      auto r = c.Post(("/api/write?t=" + tok() + "&path=data/Corrida.json").c_str(), bodies[i], "text/plain");
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 16);
  std::string got = file("data/Corrida.json");
  // Any of the sixteen may win, but the file must equal one body completely.
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), got), 1);
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/Corrida.json.tmp-ov")));
}

TEST_F(FileApiTest, PrintFilesWaitForTheirLocks) {
  // The second path is written in mixed case and must still lead to the same lock as its
  // lower-case form.
  for (auto [path, mu] : {std::pair{"data/prints-fila.jsonl", &printsQueueMu()}, {"Data/Print-Config.json", &printCfgMu()}}) {
    // The test itself owns the mutex, so the request sent by the thread cannot complete until it
    // is released.
    std::unique_lock held(*mu);
    std::atomic<bool> done{false};
    std::thread w([&] {
      httplib::Client c("127.0.0.1", server.port());
      c.Post(("/api/write?t=" + tok() + "&path=" + path + "&append=1").c_str(), "{}\n", "text/plain");
      done = true;
    });
    // Long enough for an append that ignores the lock to finish and set done, which the next check
    // would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load()) << path;
    // Must come before the join: the thread is waiting for an answer that depends on this mutex.
    held.unlock();
    w.join();
    EXPECT_TRUE(done.load());
  }
  EXPECT_EQ(file("data/prints-fila.jsonl"), "{}\n");
}

// Server whose write steps fail depending on the content: one body fails the temporary write,
// another fails the replace, and any other goes through the real operations. The test picks the
// failing step by what it sends.
class FailingWrites : public NotebookServer {
 protected:
  void configure(FileApiConfig& fc) override {
    fc.maxBody = 1000;
    // Captured by copy in both lambdas, since they are called after configure has returned and
    // this local is gone.
    auto real = defaultWriteOps();
    fc.ops.writeTemp = [real](const std::string& p, std::string_view d) -> Status {
      if (d == "falha no flush") {
        (void)real.writeTemp(p, d);  // the bytes reached the file, the flush did not
        return fail("falha ao gravar no disco");
      }
      return real.writeTemp(p, d);
    };
    fc.ops.replace = [real](const std::string& a, const std::string& b) -> Status {
      // Reads the temporary file to recognise the body and returns before the real replace, so the
      // target has not been touched when the error is reported.
      if (fs::readFile(a).value_or("") == "falha na troca") return fail("arquivo em uso");
      return real.replace(a, b);
    };
  }
};

TEST_F(FailingWrites, FailedFlushReplaceAndOversizeKeepTheOldTarget) {
  ASSERT_EQ(write("data/a.json", "velho")->status, 200);
  auto r = write("data/a.json", "falha no flush");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "falha ao gravar no disco\n");
  EXPECT_EQ(file("data/a.json"), "velho");
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/a.json.tmp-ov")));

  r = write("data/a.json", "falha na troca");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "arquivo em uso\n");
  EXPECT_EQ(file("data/a.json"), "velho");
  EXPECT_FALSE(fs::exists(test::nbPath(root, "data/a.json.tmp-ov")));  // removed once the replace failed
  EXPECT_EQ(call("/api/list", "data")->body.find("tmp-ov"), std::string::npos);

  // One byte over the limit of 1000; the last write of this test sends exactly 1000 and passes.
  r = write("data/a.json", std::string(1001, 'x'));
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(file("data/a.json"), "velho");
  // Without a length up front (chunked), the same limit holds.
  httplib::Client c("127.0.0.1", server.port());
  // A content provider without a length makes the client send chunks. Offsets 0 to 2500 give six
  // parts of 500 bytes, and the limit is passed with the third.
  auto chunked = c.Post(("/api/write?t=" + tok() + "&path=data/a.json").c_str(),
                        [](size_t offset, httplib::DataSink& sink) {
                          if (offset >= 3000) {
                            sink.done();
                            return true;
                          }
                          std::string part(500, 'y');
                          return sink.write(part.data(), part.size());
                        },
                        "text/plain");
  // The server may close while the client is still sending, and then no answer arrives. The status
  // is checked only if there is one; the unchanged file is checked either way.
  if (chunked) EXPECT_EQ(chunked->status, 413);
  EXPECT_EQ(file("data/a.json"), "velho");
  EXPECT_EQ(write("data/a.json", std::string(1000, 'z'))->status, 200);
}

// The two print files and no other take the shared print locks.
TEST(FileApiRoutes, PrintFilesTakeTheSharedLocks) {
  // The lookup returns the very mutex objects, compared by address, and null for a path that needs
  // no lock.
  EXPECT_EQ(printLockFor("data/prints-fila.jsonl"), &printsQueueMu());
  EXPECT_EQ(printLockFor("data/print-config.json"), &printCfgMu());
  EXPECT_EQ(printLockFor("data/outro.json"), nullptr);
}

}  // namespace
}  // namespace qm
