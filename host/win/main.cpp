// Process entry of Quillmark.exe: folders, log, single instance, server,
// main window, background tasks, message loop.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <exception>

#include "capture/print/printconfig.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/hotkeys.h"
#include "capture/recorder/recprep.h"
#include "capture/win/defaultlinks.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/log.h"
#include "common/sysinfo.h"
#include "common/utf.h"
#include "common/win/win32.h"
#include "host/routes.h"
#include "host/startup.h"
#include "host/win/instance.h"
#include "host/win/mainwindow.h"
#include "host/win/monitors.h"
#include "host/win/shortcuts.h"
#include "host/win/snipcard.h"
#include "host/win/taskbar.h"
#include "host/win/tasks.h"
#include "host/win/webview2host.h"
#include "host/win/windowsearch.h"
#include "server/runfromtemp.h"
#include "server/server.h"
#include "server/update.h"

namespace qm {
namespace {

// Every end of the run: background tasks may still be running, so static
// destructors must not run under them.
[[noreturn]] void endProcess() { ExitProcess(0); }

LONG WINAPI crashFilter(EXCEPTION_POINTERS* ep) {
  char buf[96];
  wsprintfA(buf, "%08lx em %p", ep->ExceptionRecord->ExceptionCode, ep->ExceptionRecord->ExceptionAddress);
  logln("falha fatal: exceção", buf);
  // Lets the system's own crash handling go on after the log line.
  return EXCEPTION_CONTINUE_SEARCH;
}

void installCrashReport() {
  SetUnhandledExceptionFilter(crashFilter);
  // A terminate handler must not return, so it ends the process, with code 3 where a normal end
  // gives 0.
  std::set_terminate([] {
    logln("falha fatal:", "término inesperado");
    ExitProcess(3);
  });
}

std::vector<std::string> commandArgs() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  // Starts at 1 to skip the program name. The strings are converted into out because LocalFree
  // releases the single block that holds them all.
  for (int i = 1; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // The returned length leaves out the ending null, so the view covers just the path; 0 means
  // failure and gives "".
  return n ? narrow(std::wstring_view(buf, n)) : std::string();
}

void setDpiAwareness() {
  using SetCtx = BOOL(WINAPI*)(HANDLE);
  using SetAware = BOOL(WINAPI*)();
  // Looked up at run time because older Windows lacks the first function; the second gives one DPI
  // for the whole process. Awareness has to be set before the main window is created.
  if (auto ctx = probe<SetCtx>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    ctx(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, version 2
  } else if (auto aware = probe<SetAware>(L"user32.dll", "SetProcessDPIAware")) {
    aware();
  }
}

void setProcessIdentity() {
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  // The same text as kMainAppID. If the two drift apart, a window with one and the process with
  // the other no longer group on the taskbar.
  if (auto set = probe<SetId>(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID")) set(L"Larkspire.Quillmark");
}

// The order of the steps matters: folders before the log, the log before anything worth reporting,
// the instance claim before the server, and the server before the window, whose page address needs
// the port and token.
void run() {
  restrictDllSearch();
  installCrashReport();
  AppState& a = app();

  std::string exe = exePath();
  a.programDir = fs::dirName(exe);
  a.dataDir = resolveDataDir(envVar("LOCALAPPDATA"), knownFolder(FOLDERID_LocalAppData));
  (void)fs::makeDirs(a.dataDir);

  // Rotation comes before opening, while this process does not yet hold the file. It also comes
  // before the instance claim, so a second start can find the log held by the first and gets
  // "quillmark-2.log".
  logOpen(rotateLog(a.dataDir));
  logln("Quillmark", kVersion, "root=", a.programDir);

  // Ends before the instance claim, so this process never takes the mutex on that path.
  if (applyPendingExe(exe)) endProcess();
  StartFlags flags = parseFlags(commandArgs());

  if (!fs::exists(fs::join(a.programDir, kPageName))) {
    MissingPageBox box = missingPageBox(runningFromTemp(a.programDir, tempDir()), a.programDir);
    msgBox(box.text, box.caption, MB_ICONERROR);
    endProcess();
  }
  // A second start leaves here, before it could open another server or window.
  if (!claimSingleInstance(flags)) endProcess();

  setDpiAwareness();
  setProcessIdentity();
  // The web view needs a single-threaded apartment on the thread that owns its window and runs the
  // message loop.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  commonHooks().monitors = enumMonitors;
  installWindowOps();
  auto port = startServer(a.programDir, registerRoutes);
  if (!port) {
    msgBox("Não consegui iniciar o Quillmark:\n" + port.error(), "Quillmark", MB_ICONERROR);
    endProcess();
  }
  a.pageURL = buildPageURL(*port, apiServer().token(), flags.memotab);
  if (flags.memotab) a.memotabMode = true;
  logln("url", withoutQuery(a.pageURL));

  loadPrintConfig();
  printConfig cfg = getPrintCfg();
  // The flag alone is not enough: with "--bandeja" given but cfg.tray off, this is false and the
  // start is an ordinary one. The settings must be loaded by now.
  bool bandeja = flags.bandeja && cfg.enabled && cfg.tray;
  setCaptureSink(afterCapture);
  installCaptureLinks();
  installSnipCard();
  createWindow(bandeja || flags.memotab);
  applyPrintConfig();

  // The tasks start only once the main window has been created; the last one also gets a handler
  // for its failure.
  startTask(watchSatellites, "satélites:");
  startTask(ensureSaleShortcuts, "atalhos:");
  startTask(recAutoPrepare, "gravador:");
  logln("janela criada; preparando o navegador interno");
  startTask(prepareWebView2, "loader:", prepareWebView2Failed);

  messageLoop();
  logln("fim");
  endProcess();
}

}  // namespace
}  // namespace qm

// A normal run leaves through endProcess inside run, so the return is not reached.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qm::run();
  return 0;
}
