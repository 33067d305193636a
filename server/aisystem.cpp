#include "server/aisystem.h"

#include <thread>

#include "common/fs.h"
#include "common/process.h"
#include "common/sysinfo.h"
#include "server/download.h"

#ifndef QM_OLLAMA_HOST
#error "QM_OLLAMA_HOST must be set by the build"
#endif

namespace qm {

namespace {

// Kept whole in the program's data, so that `strings` on a build shows the
// services it reaches (a literal used only to build a std::string is folded
// into instructions).
[[gnu::used]] const char kOllamaHost[] = QM_OLLAMA_HOST;

// The package manager and the installer may take long on a slow machine, but
// not for ever: past this they are ended.
constexpr auto kRunLimit = std::chrono::minutes(30);

bool isFile(const std::string& p) { return fs::exists(p) && !fs::isDir(p); }

}  // namespace

AiDeps systemAiDeps(const std::string& dataDir) {
  AiDeps d;
  d.runtime = "http://127.0.0.1:11434";
  d.installerURL = std::string(kOllamaHost) + "/download/OllamaSetup.exe";
  d.installerPath = fs::join(dataDir, "OllamaSetup.exe");
  d.ollamaExe = [] { return ollamaExeIn(envVar, isFile); };
  d.wingetExe = [] { return findOnPath("winget", envVar, isFile); };
  d.runWait = [](const std::string& exe, const std::vector<std::string>& args) -> Result<int> {
    ProcSpec spec;
    spec.exe = exe;
    spec.args = args;
    auto p = startProcess(spec);
    if (!p) return fail(p.error());
    if (auto code = (*p)->wait(kRunLimit)) return *code;
    (*p)->kill();
    return fail("não terminou em 30 minutos");
  };
  d.start = [](const std::string& exe, const std::vector<std::string>& args) -> Status {
    ProcSpec spec;
    spec.exe = exe;
    spec.args = args;
    spec.killOnClose = false;  // the runtime's server outlives us
    auto p = startProcess(spec);
    if (!p) return fail(p.error());
    return {};
  };
  d.download = [](const std::string& url, const std::string& dest, const std::function<void(double)>& progress) {
    return downloadFile(url, dest, progress);
  };
  d.verify = verifyOllamaInstaller;
  d.removeFile = [](const std::string& p) { (void)fs::remove(p); };
  d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return d;
}

}  // namespace qm
