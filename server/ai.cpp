/*
 * Installs a local AI runtime, pulls a model into it and reports on both. An install request
 * starts aiInstall on a detached thread and answers at once; the page then follows the work
 * through the progress and status requests. aiInstall finds or installs the executable, starts it,
 * waits until it answers over HTTP and pulls the model. Progress lives in one aiState guarded by
 * aiMu, and its running flag also keeps a second install out. The last part looks for the
 * executable through the environment and file tests passed in.
 */
#include "server/ai.h"

#include <httplib.h>

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/thread.h"
#include "server/httpget.h"

namespace qm {

namespace {

constexpr auto kTagsLimit = std::chrono::seconds(2);
constexpr int kStartPolls = 60;
// The longest line of a pull answer that is kept, 1 MiB; longer ones are dropped whole.
constexpr size_t kMaxPullLine = 1u << 20;
// "No time limit" within what a socket wait can express.
constexpr time_t kForever = 7 * 24 * 3600;

const std::vector<std::string> kWingetArgs = {"install", "-e", "--id", "Ollama.Ollama", "--silent",
                                              "--accept-package-agreements", "--accept-source-agreements"};
const std::vector<std::string> kInstallerArgs = {"/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"};

// Rounds to whole units of 1048576 bytes: 5000000 bytes is 4.77 and prints as "5".
std::string mib(double bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", bytes / 1048576.0);
  return buf;
}

// A client for the runtime's loopback address.
std::unique_ptr<httplib::Client> runtimeClient(const std::string& runtime) {
  // Null for an address that does not parse or is not plain http; callers must test for it.
  auto u = splitUrl(runtime);
  if (!u || u->scheme != "http") return nullptr;
  return std::make_unique<httplib::Client>(u->host, u->port);
}

// The end of one runtime check, for its deadline's watcher.
struct TagsWatch {
  // Guards done. Both threads hold the struct through a shared_ptr, since either one may finish
  // last.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

// A pct of 42.0 is written as 42, while 42.5 stays as it is. The 1e15 bound keeps the cast within
// 64 bits, and a NaN fails the floor comparison and so is not cast.
JsonOrdered progressJson(const aiProgress& p) {
  JsonOrdered j = JsonOrdered::object();
  j["running"] = p.running;
  j["stage"] = p.stage;
  j["msg"] = p.msg;
  // Whole numbers without a decimal point, as the page has always read them.
  if (p.pct == std::floor(p.pct) && std::fabs(p.pct) < 1e15)
    j["pct"] = static_cast<std::int64_t>(p.pct);
  else
    j["pct"] = p.pct;
  j["error"] = p.error;
  j["done"] = p.done;
  j["model"] = p.model;
  return j;
}

// Returns a text only when the line reports an error. Lines that are not JSON objects leave p as
// it was, and the pull goes on.
std::optional<std::string> applyPullLine(aiProgress& p, std::string_view line) {
  auto j = jsonParse(line);
  if (!j || !j->is_object()) return std::nullopt;
  std::string err = jsonString(*j, "error");
  if (!err.empty()) return err;
  std::int64_t total = jsonInt(*j, "total");
  std::int64_t completed = jsonInt(*j, "completed");
  std::string status = jsonString(*j, "status");
  // The test also guards the division. With total 4194304 and completed 1048576, pct becomes 25
  // and the message says 1 of 4 MB. A line with only a status changes the text and keeps the last
  // pct.
  if (total > 0) {
    p.pct = double(completed) / double(total) * 100;
    p.msg = "Baixando o modelo de IA… " + mib(double(completed)) + " de " + mib(double(total)) + " MB";
  } else if (!status.empty()) {
    p.msg = "IA: " + status;
  }
  return std::nullopt;
}

// change runs with aiMu held, so it must be brief and must not call setAI or progress, which take
// the same lock.
void AiRuntime::setAI(const std::function<void(aiProgress&)>& change) {
  std::lock_guard lock(aiMu);
  change(aiState);
}

aiProgress AiRuntime::progress() {
  // The result is a copy, so the caller can read it while an install goes on writing.
  std::lock_guard lock(aiMu);
  return aiState;
}

// Any HTTP answer within the deadline counts as running, whatever its status code. Without one,
// running stays false and models stays unset.
runtimeState AiRuntime::ollamaRunning() {
  runtimeState st;
  std::shared_ptr<httplib::Client> cli = runtimeClient(d_.runtime);
  if (!cli) return st;
  cli->set_connection_timeout(kTagsLimit);
  cli->set_read_timeout(kTagsLimit);
  cli->set_write_timeout(kTagsLimit);
  // One deadline for the whole request: the limits above hold per read, so a
  // program on the port that trickles its answer is cut off here.
  auto deadline = std::chrono::steady_clock::now() + kTagsLimit;
  auto watch = std::make_shared<TagsWatch>();
  // cli and watch are captured by value, so both outlive this method if the watcher is still
  // finishing.
  startDetached([cli, watch, deadline] {
    try {
      std::unique_lock l(watch->mu);
      if (watch->cv.wait_until(l, deadline, [&] { return watch->done; })) return;
      // A stop() before the client has its connection changes nothing: repeated
      // until the request is over.
      do {
        // The lock is released around stop so that the requesting thread can take it to set done.
        l.unlock();
        cli->stop();
        l.lock();
      } while (!watch->cv.wait_for(l, std::chrono::milliseconds(50), [&] { return watch->done; }));
    } catch (const std::exception& e) {
      logln("IA:", "vigia da verificação:", e.what());
    } catch (...) {
      logln("IA:", "vigia da verificação falhou");
    }
  });
  auto res = cli->Get("/api/tags");
  {
    std::lock_guard l(watch->mu);
    watch->done = true;
  }
  watch->cv.notify_all();
  // An answer that was complete only after the deadline is treated as no answer.
  if (!res || std::chrono::steady_clock::now() > deadline) return st;
  st.running = true;
  // Set even when the body cannot be read, so a runtime without models reports an empty list and a
  // missing runtime reports null.
  st.models.emplace();
  auto j = jsonParse(res->body);
  if (j && j->is_object()) {
    const Json* models = jsonFind(*j, "models");
    if (models && models->is_array())
      for (const auto& m : *models)
        if (m.is_object()) st.models->push_back(jsonString(m, "name"));
  }
  return st;
}

JsonOrdered AiRuntime::aiStatus() {
  runtimeState st = ollamaRunning();
  aiProgress p = progress();
  JsonOrdered j = JsonOrdered::object();
  // A runtime that answers counts as installed even if its executable is not found; the lookup
  // happens only when nothing answered.
  j["installed"] = st.running || !d_.ollamaExe().empty();
  j["running"] = st.running;
  j["models"] = st.models ? JsonOrdered(*st.models) : JsonOrdered(nullptr);
  j["progress"] = progressJson(p);
  return j;
}

// Stage, message and pct stay as they were, showing how far it got. Clearing running lets a new
// attempt begin.
void AiRuntime::failWith(const std::string& msg) {
  logln("IA:", msg);
  setAI([&](aiProgress& p) {
    p.running = false;
    p.error = msg;
  });
}

void AiRuntime::aiInstall(const std::string& model) {
  {
    // The test and the reset share one lock, so of two simultaneous requests only one gets past.
    // The new value also clears the previous run's error and done.
    std::lock_guard lock(aiMu);
    if (aiState.running) return;
    aiState = aiProgress{true, "check", "Verificando…", 0, "", false, model};
  }
  if (d_.ollamaExe().empty() && !ollamaRunning().running) {
    if (auto r = install(); !r) return failWith(r.error());
  }
  // Asked again because the runtime may have come up during the installation, and then it needs no
  // second start.
  if (!ollamaRunning().running) {
    setAI([](aiProgress& p) {
      p.stage = "start";
      p.msg = "Iniciando a IA…";
      p.pct = 0;
    });
    // Looked up afresh, since an installation may just have put it there. A missing executable or
    // a failed start does not end the run: the polling below decides.
    std::string exe = d_.ollamaExe();
    if (!exe.empty()) {
      if (auto r = d_.start(exe, {"serve"}); !r) logln("IA:", "serve não iniciou:", r.error());
    }
    // kStartPolls checks, one second apart.
    bool up = false;
    // The check comes before the count test, so 60 checks have 59 pauses between them. A check can
    // itself take about two seconds, which stretches the longest wait to about three minutes.
    for (int i = 1; !(up = ollamaRunning().running) && i < kStartPolls; ++i) d_.sleep(std::chrono::seconds(1));
    if (!up) return failWith("O Ollama foi instalado, mas não iniciou. Reinicie o PC e tente de novo.");
  }
  auto pulled = aiPull(model);
  if (!pulled) {
    // Only names starting with "qwen3.5" get a second try, with the fallback model; for others, or
    // the fallback itself, the first failure is final.
    if (model == kFallbackModel || !model.starts_with("qwen3.5")) return failWith(pulled.error());
    logln("IA:", pulled.error(), "— tentando", kFallbackModel);
    setAI([](aiProgress& p) { p.model = kFallbackModel; });
    pulled = aiPull(std::string(kFallbackModel));
    if (!pulled) return failWith(pulled.error());
  }
  setAI([](aiProgress& p) {
    p.running = false;
    p.done = true;
    p.stage = "done";
    p.msg = "IA grátis pronta!";
    p.pct = 100;
  });
  logln("IA pronta:", model);
}

// Tries winget first and downloads the installer only if that leaves no executable. The download
// path, by contrast, is judged by the installer's exit code.
Status AiRuntime::install() {
  setAI([](aiProgress& p) {
    p.stage = "install";
    p.msg = "Instalando o motor de IA (Ollama)… pode levar alguns minutos";
    p.pct = 0;
  });
  std::string winget = d_.wingetExe();
  if (!winget.empty()) {
    // Its exit code says little: what counts is whether the executable is there now.
    if (auto r = d_.runWait(winget, kWingetArgs); !r) logln("IA:", "winget:", r.error());
    if (!d_.ollamaExe().empty()) return {};
  }
  setAI([](aiProgress& p) { p.msg = "Baixando o instalador do Ollama…"; });
  // The callback gets a fraction, so 0.25 shows as 25 percent.
  auto got = d_.download(d_.installerURL, d_.installerPath,
                         [this](double f) { setAI([f](aiProgress& p) { p.pct = 100 * f; }); });
  if (!got) return fail("Não consegui baixar o Ollama: " + got.error());
  // Must come before the installer is run; a file that fails the check is deleted rather than left
  // at installerPath.
  if (auto v = d_.verify(d_.installerPath); !v) {
    d_.removeFile(d_.installerPath);
    return fail("O instalador baixado não passou na conferência de segurança: " + v.error());
  }
  setAI([](aiProgress& p) {
    p.msg = "Instalando o Ollama…";
    p.pct = 100;
  });
  auto ran = d_.runWait(d_.installerPath, kInstallerArgs);
  if (!ran) return fail("A instalação do Ollama falhou: " + ran.error());
  if (*ran != 0) return fail("A instalação do Ollama falhou: código de saída " + std::to_string(*ran));
  return {};
}

// The answer is a stream of JSON objects, one per line, each applied to the progress as it
// arrives.
Status AiRuntime::aiPull(const std::string& model) {
  setAI([&](aiProgress& p) {
    p.stage = "model";
    p.msg = "Baixando o modelo de IA (" + model + ")…";
    p.pct = 0;
  });
  auto cli = runtimeClient(d_.runtime);
  if (!cli) return fail("Não consegui baixar o modelo: endereço inválido");
  cli->set_read_timeout(kForever);
  cli->set_write_timeout(kForever);
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/pull";
  req.set_header("Content-Type", "application/json");
  req.body = jsonText(Json{{"model", model}, {"stream", true}});
  int status = 0;
  std::string pending;
  bool skipping = false;  // inside a line longer than the limit
  std::optional<std::string> runtimeError;
  auto onLine = [&](std::string_view line) {
    // runtimeError is assigned for each line, and the first error stops the transfer, so no later
    // line overwrites it.
    setAI([&](aiProgress& p) { runtimeError = applyPullLine(p, line); });
    return !runtimeError;
  };
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    // Chunks do not follow line ends: a line may span several calls, so pending and skipping live
    // outside the receiver.
    for (size_t i = 0; i < n; ++i) {
      char ch = data[i];
      if (ch == '\n') {
        // The end of an overlong line only ends the skipping; its content is not parsed.
        bool go = skipping || onLine(pending);
        pending.clear();
        skipping = false;
        // Returning false cancels the transfer and makes send fail, which is why runtimeError is
        // tested before ok below.
        if (!go) return false;
      } else if (!skipping) {
        pending.push_back(ch);
        // A line of exactly 1048576 bytes is still kept; the next byte discards it, which bounds
        // the memory used.
        if (pending.size() > kMaxPullLine) pending.clear(), skipping = true;
      }
    }
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok = cli->send(req, res, err);
  if (runtimeError) return fail("Erro ao baixar o modelo: " + *runtimeError);
  if (!ok) return fail("Não consegui baixar o modelo: " + httplib::to_string(err));
  // The last line may come without its line feed.
  if (!pending.empty() && !skipping && !onLine(pending)) return fail("Erro ao baixar o modelo: " + *runtimeError);
  // Tested last, so an error text sent in the body wins over the bare status number.
  if (status < 200 || status > 299) return fail("Erro ao baixar o modelo: HTTP " + std::to_string(status));
  return {};
}

void handleAiStatus(Call& c, AiRuntime& ai) { jsonOut(c.res, ai.aiStatus()); }

void handleAiProgress(Call& c, AiRuntime& ai) { jsonOut(c.res, progressJson(ai.progress())); }

void handleAiInstall(Call& c, const std::shared_ptr<AiRuntime>& ai) {
  Json body = jsonObjectLenient(c.body(64 * 1024));
  std::string model = jsonString(body, "model");
  if (model.empty()) model = kDefaultModel;
  // The copied shared_ptr keeps the runtime object alive after the request ends. The answer below
  // says only that the request was taken, and is the same when an install is already running.
  startDetached([ai, model] {
    // An exception leaving a thread's function would end the whole process, so everything is
    // caught here.
    try {
      ai->aiInstall(model);
    } catch (const std::exception& e) {
      logln("IA:", "falha inesperada:", e.what());
    } catch (...) {
      logln("IA:", "falha inesperada");
    }
  });
  jsonOut(c.res, Json{{"ok", true}});
}

// --- finding the executable -----------------------------------------------

bool absoluteWinPath(std::string_view p) {
  // Accepts "C:\x", "C:/x" and paths with two leading slashes. "C:x" and "\x" are refused because
  // they depend on the current folder or drive.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
    return true;
  return p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

namespace {
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= keeps empty parts, also at the end: "a;" gives "a" and "", and an empty string gives
  // one empty part. Callers filter them.
  while (i <= s.size()) {
    size_t j = s.find(';', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
std::string winJoin(std::string dir, std::string_view name) {
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  return dir.append(name);
}
std::string lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
}  // namespace

// The folder order of PATH comes first, then the order of the extensions within a folder. For
// "ollama" with the default extensions, C:\Tools is tried as ollama.com, then ollama.exe, before
// the next folder.
std::string findOnPath(const std::string& name, const EnvFn& env, const ExistsFn& isFile) {
  std::vector<std::string> exts;
  for (auto& e : splitList(env("PATHEXT")))
    if (!e.empty()) exts.push_back(lower(e));
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  // A name that already ends in one of the extensions is tried as it stands too.
  bool hasExt = false;
  for (const auto& e : exts)
    if (lower(name).ends_with(e)) hasExt = true;
  for (std::string dir : splitList(env("PATH"))) {
    // An entry may be wrapped in quotes, which would make it fail the absolute-path test.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    // Empty and relative entries would name the current folder: never searched.
    if (!absoluteWinPath(dir)) continue;
    std::string base = winJoin(dir, name);
    if (hasExt && isFile(base)) return base;
    for (const auto& e : exts)
      if (isFile(base + e)) return base + e;
  }
  return "";
}

// PATH wins over the per-user folder, and that over the machine-wide one. A variable that is empty
// or relative skips its folder, and an empty result means not found.
std::string ollamaExeIn(const EnvFn& env, const ExistsFn& isFile) {
  if (auto p = findOnPath("ollama", env, isFile); !p.empty()) return p;
  std::string local = env("LOCALAPPDATA");
  if (absoluteWinPath(local)) {
    std::string p = winJoin(winJoin(winJoin(local, "Programs"), "Ollama"), "ollama.exe");
    if (isFile(p)) return p;
  }
  std::string pf = env("ProgramFiles");
  if (absoluteWinPath(pf)) {
    std::string p = winJoin(winJoin(pf, "Ollama"), "ollama.exe");
    if (isFile(p)) return p;
  }
  return "";
}

}  // namespace qm
