#pragma once
// The local AI runtime: finding or installing it, starting its server, pulling
// the page's model, all reported in one progress record the page polls. The
// platform (files, processes, download, signature check, sleep) comes in
// through AiDeps, so every road runs in tests with stand-ins.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "server/http.h"

namespace qm {

constexpr std::string_view kDefaultModel = "qwen3.5:4b";
constexpr std::string_view kFallbackModel = "qwen3:4b";

struct aiProgress {
  bool running = false;
  std::string stage;  // "check", "install", "start", "model" or "done"
  std::string msg;
  double pct = 0;
  std::string error;
  bool done = false;
  std::string model;
};
// The record in its declared key order.
JsonOrdered progressJson(const aiProgress& p);

// Applies one line of the pull stream to p: the runtime's error text when the
// line carries one (p untouched), else nullopt. A line that is not JSON
// changes nothing.
std::optional<std::string> applyPullLine(aiProgress& p, std::string_view line);

struct AiDeps {
  std::string runtime = "http://127.0.0.1:11434";  // scheme://127.0.0.1:port
  std::string installerURL;                        // .../download/OllamaSetup.exe
  std::string installerPath;                       // dataDir\OllamaSetup.exe
  // The runtime's executable and the package manager, by full path; "" when absent.
  std::function<std::string()> ollamaExe;
  std::function<std::string()> wingetExe;
  // Runs exe hidden and waits for it: its exit code, or why it did not run.
  std::function<Result<int>(const std::string& exe, const std::vector<std::string>& args)> runWait;
  // Starts exe hidden and leaves it running.
  std::function<Status(const std::string& exe, const std::vector<std::string>& args)> start;
  std::function<Status(const std::string& url, const std::string& dest, const std::function<void(double)>& progress)>
      download;
  // The installer's signature, signed by "Ollama".
  std::function<Status(const std::string& path)> verify;
  std::function<void(const std::string& path)> removeFile;
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct runtimeState {
  std::optional<std::vector<std::string>> models;  // nullopt: no answer
  bool running = false;
};

class AiRuntime {
 public:
  explicit AiRuntime(AiDeps deps) : d_(std::move(deps)) {}

  void setAI(const std::function<void(aiProgress&)>& change);
  aiProgress progress();
  runtimeState ollamaRunning();
  JsonOrdered aiStatus();
  // The whole installation; returns at once when one is already running.
  void aiInstall(const std::string& model);
  Status aiPull(const std::string& model);

  const AiDeps& deps() const { return d_; }

 private:
  Status install();
  void failWith(const std::string& msg);

  AiDeps d_;
  std::mutex aiMu;
  aiProgress aiState;
};

// The routes "/api/ai/status", "/api/ai/install" (the installation on a task
// of its own) and "/api/ai/progress".
void handleAiStatus(Call& c, AiRuntime& ai);
void handleAiInstall(Call& c, const std::shared_ptr<AiRuntime>& ai);
void handleAiProgress(Call& c, AiRuntime& ai);

// Where the runtime's executable is, given the environment (Windows paths):
// "ollama" on the search path (absolute folders only, with PATHEXT), then
// LOCALAPPDATA\Programs\Ollama\ollama.exe, then ProgramFiles\Ollama\ollama.exe;
// "" when none exists.
using EnvFn = std::function<std::string(const char*)>;
using ExistsFn = std::function<bool(const std::string&)>;
std::string findOnPath(const std::string& name, const EnvFn& env, const ExistsFn& isFile);
std::string ollamaExeIn(const EnvFn& env, const ExistsFn& isFile);
// A Windows path that names its drive or server ("C:\...", "\\server\...").
bool absoluteWinPath(std::string_view p);

}  // namespace qm
