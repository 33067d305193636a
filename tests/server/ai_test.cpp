/*
 * Checks how the local Ollama runtime is found, installed, started and asked for a model, and how
 * the progress record follows along. The Install fixture replaces the platform calls in AiDeps
 * with lambdas that write each call to one ordered list, while a fake HTTP runtime answers the tag
 * and pull requests. A test first sets the fixture's fields, then builds an AiRuntime from them,
 * runs it to its end, and compares the calls, the pull bodies, the log and the final progress. The
 * last tests need no fixture: they check the time limit of the runtime check, the parsing of
 * single pull lines, and the search for the executable.
 */
#include "server/ai.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "common/log.h"
#include "tests/server/fakeruntime.h"
#include "tests/server/rawruntime.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// A port with nothing behind it: the runtime is down.
std::string closedRuntime() { return "http://127.0.0.1:" + std::to_string(test::freePort()); }

// Pull answers: lines of the stream, status, and whether the stream breaks off.
struct PullScript {
  // Each one is sent with a newline after it, as the pull answer is one JSON object per line.
  std::vector<std::string> lines;
  int status = 200;
  // Makes the chunked answer fail after its last line, so the client sees a broken transfer
  // instead of a proper end.
  bool cut = false;
};

// The platform around the installation: what ran, with what, and what the
// runtime answers. Everything is recorded in order.
class Install : public ::testing::Test {
 protected:
  // Prepares the fake runtime's answers but does not start it: a test calls rt.start() itself or
  // leaves that to the fake start step.
  void SetUp() override {
    logSetHook([this](const std::string& l) {
      std::lock_guard g(mu);
      logged.push_back(l);
    });
    // tagsBody is read at request time, so a test may change it after SetUp.
    rt.server().Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(tagsBody, "application/json");
    });
    rt.server().Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = jsonParse(req.body);
      // A body that does not decode gets a name with no script and so the default answer; the test
      // then sees the odd body in pullBodies.
      std::string model = body ? jsonString(*body, "model") : "?";
      PullScript s;
      {
        std::lock_guard g(mu);
        pullBodies.push_back(req.body);
        // A model without a script succeeds at once. The script is copied under the lock, so the
        // answer no longer depends on the map.
        s = pulls.count(model) ? pulls[model] : PullScript{{R"({"status":"success"})"}};
      }
      res.status = s.status;
      // The script is captured by value because httplib calls the provider after this handler has
      // returned and its locals are gone.
      res.set_chunked_content_provider("application/x-ndjson", [s](size_t, httplib::DataSink& sink) {
        for (const auto& l : s.lines) sink.write((l + "\n").data(), l.size() + 1);
        // Returning false makes httplib drop the connection without the closing chunk.
        if (s.cut) return false;
        sink.done();
        return true;
      });
    });
    d.runtime = rt.url();
    d.installerURL = "https://instalador.invalid/download/OllamaSetup.exe";
    d.installerPath = "C:\\dados\\OllamaSetup.exe";
    // Looks at the field on every call, so an executable that an install step puts there later is
    // found.
    d.ollamaExe = [this] { return exe; };
    d.wingetExe = [this] { return winget; };
    // Winget reports 0 whether or not it installed anything, so only the executable's appearance
    // shows success. The installer returns installerCode and leaves an executable only when that
    // is 0.
    d.runWait = [this](const std::string& e, const std::vector<std::string>& args) -> Result<int> {
      record("run " + e, args);
      if (e == winget && wingetInstalls) exe = "C:\\P\\ollama.exe";
      if (e == d.installerPath) {
        if (installerCode == 0) exe = "C:\\P\\ollama.exe";
        return installerCode;
      }
      return 0;
    };
    // Launching succeeds either way; serveAnswers decides whether the runtime answers afterwards.
    // That separates a process that started from a service that is ready.
    d.start = [this](const std::string& e, const std::vector<std::string>& args) -> Status {
      record("start " + e, args);
      if (serveAnswers) rt.start();
      return {};
    };
    d.download = [this](const std::string& url, const std::string& dest, const std::function<void(double)>& p) -> Status {
      record("download " + url + " -> " + dest, {});
      if (!downloadError.empty()) return fail(downloadError);
      // One report from the middle of the download, enough to exercise the progress callback.
      p(0.5);
      return {};
    };
    d.verify = [this](const std::string& path) -> Status {
      record("verify " + path, {});
      if (!verifyError.empty()) return fail(verifyError);
      return {};
    };
    d.removeFile = [this](const std::string& path) { record("remove " + path, {}); };
    // Adds up the requested time instead of waiting, so a minute of polling costs nothing and can
    // still be measured.
    d.sleep = [this](std::chrono::milliseconds ms) {
      std::lock_guard g(mu);
      ++sleeps;
      slept += ms;
    };
  }
  // The hook captures this fixture, so it has to go before the fixture does.
  void TearDown() override { logSetHook(nullptr); }

  // Joins the program and its arguments with spaces, so expected calls read like command lines.
  // The line is built before the lock is taken, to hold it only for the push.
  void record(const std::string& what, const std::vector<std::string>& args) {
    std::string line = what;
    for (const auto& a : args) line += " " + a;
    std::lock_guard g(mu);
    calls.push_back(line);
  }
  // aiInstall returns only when the installation has ended, so the progress read after it is the
  // final one.
  aiProgress run(const std::string& model) {
    AiRuntime ai(d);
    ai.aiInstall(model);
    return ai.progress();
  }
  bool loggedLine(const std::string& needle) {
    std::lock_guard g(mu);
    for (const auto& l : logged)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  // Down until start() is called, though its address is already known and goes into d.runtime.
  test::FakeRuntime rt{false};
  AiDeps d;
  std::mutex mu;
  std::vector<std::string> calls, logged, pullBodies;
  std::map<std::string, PullScript> pulls;
  std::string tagsBody = R"({"models":[{"name":"qwen3.5:4b"},{"name":"b"}]})";
  std::string exe, winget, downloadError, verifyError;
  bool wingetInstalls = false, serveAnswers = true;
  int installerCode = 0, sleeps = 0;
  std::chrono::milliseconds slept{0};
};

TEST_F(Install, RuntimeAlreadyAnsweringGoesStraightToTheModel) {
  rt.start();
  // The middle line stands at 2621440 of 4194304, or 62.5 percent, so the 100 checked below must
  // come from the successful end.
  pulls["qwen3.5:4b"] = {{R"({"status":"pulling manifest"})", R"({"status":"x","total":4194304,"completed":2621440})",
                          R"({"status":"success"})"}};
  aiProgress p = run("qwen3.5:4b");
  // No install, download or serve: a runtime that answers skips all of them.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(p.done);
  EXPECT_FALSE(p.running);
  EXPECT_EQ(p.stage, "done");
  EXPECT_EQ(p.msg, "IA grátis pronta!");
  EXPECT_EQ(p.pct, 100);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.model, "qwen3.5:4b");
  ASSERT_EQ(pullBodies.size(), 1u);
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(pullBodies[0], R"({"model":"qwen3.5:4b","stream":true})");
  EXPECT_TRUE(loggedLine("IA pronta: qwen3.5:4b"));
}

TEST_F(Install, PresentExecutableGetsServeAndNothingIsInstalled) {
  exe = "C:\\Users\\u\\AppData\\Local\\Programs\\Ollama\\ollama.exe";
  aiProgress p = run("qwen3:4b");
  EXPECT_EQ(calls, (std::vector<std::string>{"start " + exe + " serve"}));
  EXPECT_TRUE(p.done) << p.error;
}

TEST_F(Install, ServeAnsweringAtTheSixtiethCheckIsInTime) {
  exe = "C:\\P\\ollama.exe";
  serveAnswers = false;
  // The runtime comes up after the 59th second: the 60th check sees it.
  d.sleep = [this](std::chrono::milliseconds) {
    if (++sleeps == 59) rt.start();
  };
  aiProgress p = run("qwen3:4b");
  EXPECT_TRUE(p.done) << p.error;
  EXPECT_EQ(sleeps, 59);
}

TEST_F(Install, ServeNeverAnsweringGivesUpAfterSixtyChecks) {
  exe = "C:\\P\\ollama.exe";
  serveAnswers = false;
  aiProgress p = run("qwen3:4b");
  // Sixty checks one second apart: no sleep after the last.
  EXPECT_EQ(sleeps, 59);
  EXPECT_EQ(slept, 59s);
  EXPECT_FALSE(p.running);
  EXPECT_FALSE(p.done);
  // A failure leaves stage and msg at the step that failed; only error tells that it is over, with
  // running and done both false.
  EXPECT_EQ(p.stage, "start");
  EXPECT_EQ(p.msg, "Iniciando a IA…");
  EXPECT_EQ(p.error, "O Ollama foi instalado, mas não iniciou. Reinicie o PC e tente de novo.");
  EXPECT_TRUE(loggedLine("IA: O Ollama foi instalado"));
}

TEST_F(Install, WingetRoad) {
  winget = "C:\\Windows\\winget.exe";
  wingetInstalls = true;
  aiProgress p = run("qwen3:4b");
  // Once winget has brought the executable, nothing is downloaded and serve follows directly.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "run C:\\Windows\\winget.exe install -e --id Ollama.Ollama --silent "
                       "--accept-package-agreements --accept-source-agreements",
                       "start C:\\P\\ollama.exe serve"}));
  EXPECT_TRUE(p.done) << p.error;
}

// The installer is the road taken when winget is absent or leaves no executable. The order is
// download, verify, run, serve, and a failure ends the list at its step. A file that fails
// verification is removed and never run.
TEST_F(Install, InstallerRoads) {
  struct Case {
    const char* name;
    std::string winget, downloadError, verifyError;
    int code;
    std::vector<std::string> calls;
    std::string error;
  };
  const std::string dl = "download https://instalador.invalid/download/OllamaSetup.exe -> C:\\dados\\OllamaSetup.exe";
  const std::string ver = "verify C:\\dados\\OllamaSetup.exe";
  const std::string inst = "run C:\\dados\\OllamaSetup.exe /VERYSILENT /NORESTART /SUPPRESSMSGBOXES";
  const std::string serve = "start C:\\P\\ollama.exe serve";
  const std::vector<Case> cases = {
      {"downloaded and installed", "", "", "", 0, {dl, ver, inst, serve}, ""},
      {"winget that installs nothing", "C:\\W\\winget.exe", "", "", 0,
       {"run C:\\W\\winget.exe install -e --id Ollama.Ollama --silent --accept-package-agreements "
        "--accept-source-agreements",
        dl, ver, inst, serve},
       ""},
      {"download fails", "", "HTTP 404", "", 0, {dl}, "Não consegui baixar o Ollama: HTTP 404"},
      {"signature fails", "", "", "assinado por outro", 0, {dl, ver, "remove C:\\dados\\OllamaSetup.exe"},
       "O instalador baixado não passou na conferência de segurança: assinado por outro"},
      {"installer exits 3", "", "", "", 3, {dl, ver, inst}, "A instalação do Ollama falhou: código de saída 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    exe.clear();
    rt.stop();
    winget = c.winget;
    downloadError = c.downloadError;
    verifyError = c.verifyError;
    installerCode = c.code;
    d.runtime = closedRuntime();
    // Taken before d is pointed at the local runtime below. Putting it back after the run keeps
    // d.start from holding a reference to a runtime that ends with this pass.
    AiDeps saved = d;
    // The runtime comes up once serve starts: same port from then on.
    test::FakeRuntime late(false);
    late.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[]})", "application/json");
    });
    late.server().Post("/api/pull", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"status\":\"success\"}\n", "application/x-ndjson");
    });
    d.runtime = late.url();
    // Only serve brings this runtime up, so the checks made before it find nothing and the install
    // road is really taken.
    d.start = [&](const std::string& e, const std::vector<std::string>& args) -> Status {
      record("start " + e, args);
      late.start();
      return {};
    };
    AiRuntime ai(d);
    ai.aiInstall("qwen3:4b");
    aiProgress p = ai.progress();
    d = saved;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.done, c.error.empty());
    EXPECT_FALSE(p.running);
    // Download, verification and installer errors all belong to the install stage, and the log
    // gets the same text behind its prefix.
    if (!c.error.empty()) {
      EXPECT_EQ(p.stage, "install");
      EXPECT_TRUE(loggedLine("IA: " + c.error));
    }
  }
}

// A failed pull of a qwen3.5 model is tried once more with qwen3:4b; other models, and qwen3:4b
// itself, get a single try. The number of recorded pull bodies shows whether a second try was
// made.
TEST_F(Install, ModelFallbackAndPullFailures) {
  struct Case {
    const char* name;
    std::string model;
    std::map<std::string, PullScript> pulls;
    std::string error, finalModel;
    size_t pullsMade;
  };
  // The failure arrives as a line inside a 200 answer, after a normal status line, so the HTTP
  // status alone would look like success.
  const PullScript bad{{R"({"status":"pulling manifest"})", R"({"error":"pull model manifest: file does not exist"})"}};
  const std::vector<Case> cases = {
      {"default model falls back", "qwen3.5:4b", {{"qwen3.5:4b", bad}}, "", "qwen3:4b", 2},
      {"any qwen3.5 falls back", "qwen3.5:9b", {{"qwen3.5:9b", bad}}, "", "qwen3:4b", 2},
      {"other model: no fallback", "llama3", {{"llama3", bad}},
       "Erro ao baixar o modelo: pull model manifest: file does not exist", "llama3", 1},
      {"the fallback itself: no second try", "qwen3:4b", {{"qwen3:4b", bad}},
       "Erro ao baixar o modelo: pull model manifest: file does not exist", "qwen3:4b", 1},
      {"fallback fails too", "qwen3.5:4b",
       {{"qwen3.5:4b", bad}, {"qwen3:4b", PullScript{{R"({"error":"sem espaço"})"}}}},
       "Erro ao baixar o modelo: sem espaço", "qwen3:4b", 2},
      // A wrong peer or a refusal without an error line is no success.
      {"status outside 2xx", "llama3", {{"llama3", PullScript{{"not found"}, 404}}},
       "Erro ao baixar o modelo: HTTP 404", "llama3", 1},
      {"an error line wins over the status", "llama3", {{"llama3", PullScript{{R"({"error":"e"})"}, 500}}},
       "Erro ao baixar o modelo: e", "llama3", 1},
      {"stream cut before its end", "llama3", {{"llama3", PullScript{{R"({"status":"x"})"}, 200, true}}},
       "Não consegui baixar o modelo: ", "llama3", 1},
  };
  rt.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pulls = c.pulls;
    pullBodies.clear();
    aiProgress p = run(c.model);
    EXPECT_EQ(pullBodies.size(), c.pullsMade);
    // An expected error ending in a colon and a blank is only a prefix. The rest is the
    // transport's own wording, which just has to be present.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(p.error.starts_with(c.error) && p.error.size() > c.error.size()) << p.error;
    } else {
      EXPECT_EQ(p.error, c.error);
    }
    // Names the model tried last, so it is qwen3:4b after a fallback even when that fails as well.
    EXPECT_EQ(p.model, c.finalModel);
    EXPECT_EQ(p.done, c.error.empty());
    EXPECT_EQ(p.stage, c.error.empty() ? "done" : "model");
  }
  // The failure of the first model shows up only in the log, since the progress ends without an
  // error once the fallback works.
  EXPECT_TRUE(loggedLine("IA: Erro ao baixar o modelo: pull model manifest: file does not exist — tentando qwen3:4b"));
}

// Calls the pull step alone, without the install around it, and gets the error back as the result.
TEST_F(Install, PullFailsWhenNothingAnswers) {
  AiDeps dd = d;
  dd.runtime = closedRuntime();
  AiRuntime ai(dd);
  auto r = ai.aiPull("qwen3:4b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Não consegui baixar o modelo: ")) << r.error();
}

TEST_F(Install, SecondInstallWhileOneRunsChangesNothing) {
  std::mutex gate;
  std::condition_variable cv;
  bool inWinget = false, release = false;
  winget = "C:\\W\\winget.exe";
  // Stands in for a slow winget: it announces that it was entered, then holds the first install
  // there until the test lets go.
  d.runWait = [&](const std::string&, const std::vector<std::string>&) -> Result<int> {
    std::unique_lock l(gate);
    inWinget = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return 1;
  };
  // Gives the first install a quick end: after release winget returns 1, no executable appears,
  // and the download then fails with this text.
  downloadError = "fechado";
  d.runtime = closedRuntime();
  AiRuntime ai(d);
  std::thread first([&] { ai.aiInstall("qwen3.5:4b"); });
  {
    std::unique_lock l(gate);
    // Waits until the first install is really inside winget; otherwise the second call could come
    // first and be the one that runs.
    cv.wait(l, [&] { return inWinget; });
  }
  aiProgress before = ai.progress();
  // Runs on the test thread and must return at once. If it reached the fake winget, it would wait
  // for a release that only this thread can give.
  ai.aiInstall("llama3");
  aiProgress after = ai.progress();
  // Comparing the JSON covers the whole reported record in one step.
  EXPECT_EQ(progressJson(after), progressJson(before));
  EXPECT_EQ(after.model, "qwen3.5:4b");
  EXPECT_TRUE(after.running);
  EXPECT_EQ(after.stage, "install");
  {
    std::lock_guard l(gate);
    // Set under the mutex the waiter uses, so the change cannot slip in between its check and its
    // wait.
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(ai.progress().error, "Não consegui baixar o Ollama: fechado");
}

// A stopped runtime reports models as null, a running one without readable models as an empty
// list. A running runtime counts as installed even when no executable is found.
TEST_F(Install, StatusShapes) {
  struct Case {
    const char* name;
    bool up;
    std::string tags, exe;
    std::string json;
  };
  // The tail shared by all rows: nothing was installed here, so the progress still has its initial
  // values.
  const std::string idle =
      R"("progress":{"running":false,"stage":"","msg":"","pct":0,"error":"","done":false,"model":""}})";
  const std::vector<Case> cases = {
      {"stopped, no executable", false, "", "", R"({"installed":false,"running":false,"models":null,)" + idle},
      {"stopped, executable present", false, "", "C:\\o.exe",
       R"({"installed":true,"running":false,"models":null,)" + idle},
      {"running without models", true, R"({"models":[]})", "", R"({"installed":true,"running":true,"models":[],)" + idle},
      {"running, undecodable answer", true, "<html>", "", R"({"installed":true,"running":true,"models":[],)" + idle},
      {"running with models", true, R"({"models":[{"name":"b:1"},{"name":"a:2"}]})", "",
       R"({"installed":true,"running":true,"models":["b:1","a:2"],)" + idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagsBody = c.tags;
    exe = c.exe;
    // A copy, so the closed address of one case does not reach the next.
    AiDeps dd = d;
    if (c.up)
      rt.start();
    else
      dd.runtime = closedRuntime();
    AiRuntime ai(dd);
    // Compared as text, which also fixes the order of the keys.
    EXPECT_EQ(jsonText(ai.aiStatus()), c.json);
  }
}

TEST(RuntimeCheck, OneDeadlineForTheWholeRequest) {
  // A program on the port that answers one byte every 250 ms: every read
  // ends well within two seconds, the answer only after some twenty.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"models\":[]}";
  std::vector<std::string> bytes;
  // One piece per character: 84 bytes at 250 ms each make about 21 seconds for the full answer.
  for (char ch : answer) bytes.emplace_back(1, ch);
  test::RawRuntime slow({bytes, 250ms, false});
  AiDeps d;
  d.runtime = slow.url();
  // No executable, so installed cannot turn true by that way; the runtime's answer is all that is
  // left to judge.
  d.ollamaExe = [] { return std::string(); };
  AiRuntime ai(d);
  auto t0 = std::chrono::steady_clock::now();
  runtimeState st = ai.ollamaRunning();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(st.running);
  EXPECT_FALSE(st.models);
  // At least two seconds shows that the check used its time instead of failing at once; less than
  // fifteen shows that it gave up before the 21 seconds of the whole answer.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s) << "the check waited for the trickle";
  t0 = std::chrono::steady_clock::now();
  // The status makes a check of its own, so the same limit has to hold on this path.
  JsonOrdered status = ai.aiStatus();
  took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["models"].is_null());
  EXPECT_LT(took, 15s);
}

// Feeds single lines to applyPullLine. The return value carries an error named by the line;
// progress goes into the record.
TEST(PullLine, UpdatesTheRecord) {
  struct Case {
    std::string line;
    double pct;
    std::string msg;
    std::optional<std::string> error;
  };
  // The percentage is completed over total: 3670016 of 10485760 is 35, and its 3.5 MiB is shown as
  // 4. A total of 0 gives no percentage and avoids the division. Lines that are not JSON objects
  // change nothing, and an empty error counts as none.
  const std::vector<Case> cases = {
      {R"({"status":"pulling manifest"})", 7, "IA: pulling manifest", std::nullopt},
      // 2.5 MiB of 4 MiB: "%.0f" rounds half to even.
      {R"({"status":"pulling x","total":4194304,"completed":2621440})", 62.5, "Baixando o modelo de IA… 2 de 4 MB",
       std::nullopt},
      {R"({"total":10485760,"completed":3670016})", 35, "Baixando o modelo de IA… 4 de 10 MB", std::nullopt},
      {R"({"total":0,"completed":5})", 7, "antes", std::nullopt},
      {R"({"status":"","total":0})", 7, "antes", std::nullopt},
      {"não é JSON", 7, "antes", std::nullopt},
      {"[1,2]", 7, "antes", std::nullopt},
      {R"({"error":"sem rede","status":"x"})", 7, "antes", std::string("sem rede")},
      {R"({"error":"","status":"ok"})", 7, "IA: ok", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    aiProgress p;
    // Start values that differ from an empty record, so a line that must change nothing can be
    // told from one that resets the fields.
    p.pct = 7;
    p.msg = "antes";
    EXPECT_EQ(applyPullLine(p, c.line), c.error);
    EXPECT_DOUBLE_EQ(p.pct, c.pct);
    EXPECT_EQ(p.msg, c.msg);
  }
}

// Searches with a made-up environment and file list, so the result does not depend on the machine.
TEST(OllamaExe, LooksOnlyInAbsoluteFoldersAndTheTwoPlaces) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::set<std::string> files;
    std::string want;
  };
  // Within a folder the order of PATHEXT decides: .COM comes before .EXE, so ollama.com wins.
  // Quotes around an entry are removed, and a trailing backslash is not doubled. LOCALAPPDATA is
  // tried before ProgramFiles. Relative entries are skipped even where a matching file is listed,
  // so a program in the current folder is not picked up.
  const std::vector<Case> cases = {
      {"search path with PATHEXT order", {{"PATH", "C:\\a;C:\\b\\"}, {"PATHEXT", ".COM;.EXE"}},
       {"C:\\b\\ollama.com", "C:\\b\\ollama.exe"}, "C:\\b\\ollama.com"},
      {"default PATHEXT", {{"PATH", "C:\\b"}}, {"C:\\b\\ollama.exe"}, "C:\\b\\ollama.exe"},
      {"empty and relative entries are skipped", {{"PATH", ";.;bin;\"C:\\q\""}, {"PATHEXT", ".EXE"}},
       {"ollama.exe", ".\\ollama.exe", "bin\\ollama.exe", "C:\\q\\ollama.exe"}, "C:\\q\\ollama.exe"},
      {"a bare name alone is never found", {{"PATH", ""}}, {"ollama.exe", "ollama"}, ""},
      {"server share", {{"PATH", "\\\\srv\\x"}, {"PATHEXT", ".EXE"}}, {"\\\\srv\\x\\ollama.exe"},
       "\\\\srv\\x\\ollama.exe"},
      {"LOCALAPPDATA", {{"LOCALAPPDATA", "C:\\U\\L"}, {"ProgramFiles", "C:\\PF"}},
       {"C:\\U\\L\\Programs\\Ollama\\ollama.exe", "C:\\PF\\Ollama\\ollama.exe"}, "C:\\U\\L\\Programs\\Ollama\\ollama.exe"},
      {"ProgramFiles", {{"LOCALAPPDATA", "C:\\U\\L"}, {"ProgramFiles", "C:\\PF"}}, {"C:\\PF\\Ollama\\ollama.exe"},
       "C:\\PF\\Ollama\\ollama.exe"},
      {"relative variables are ignored", {{"LOCALAPPDATA", "L"}, {"ProgramFiles", "PF"}},
       {"L\\Programs\\Ollama\\ollama.exe", "PF\\Ollama\\ollama.exe"}, ""},
      {"nothing", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A variable that is not set reads as an empty string.
    auto env = [&](const char* n) {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::string() : it->second;
    };
    // Matches the exact spelling, case included, unlike a Windows disk; the path built by the
    // search must therefore be written just as in the list.
    auto isFile = [&](const std::string& p) { return c.files.count(p) > 0; };
    EXPECT_EQ(ollamaExeIn(env, isFile), c.want);
  }
}

}  // namespace
}  // namespace qm
