/*
 * Replaces the web view with an installed browser: it finds one, hides the main window, starts the
 * browser on the page and leaves a detached thread to end the program when the browser is done.
 * Each failure posts msgQuit to the main thread.
 */
#include "host/win/browserfallback.h"

#include <windows.h>

#include <thread>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/sysinfo.h"
#include "common/thread.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "host/browser.h"
#include "host/win/mainwindow.h"
#include "common/win/win32.h"
#include "common/events.h"

namespace qm {

void startEdgeFallback() {
  AppState& a = app();
  if (a.engineMode == Engine::edge) return;
  // Set before anything can fail, so a later call does not retry or show a second box.
  a.engineMode = Engine::edge;
  logln("modo reserva: Edge");

  std::string exe = findBrowser(browserCandidates(envVar), fs::exists);
  if (exe.empty()) {
    msgBox("O Quillmark precisa do WebView2 ou do Microsoft Edge, que vêm com o Windows.\nInstale o Microsoft Edge e "
           "abra o Quillmark de novo.",
           "Quillmark", MB_ICONERROR);
    postMain(msgQuit);
    return;
  }
  ShowWindow(mainWindow(), SW_HIDE);

  // CreateProcessW may write into its command line, so it needs this modifiable buffer.
  std::wstring cmd = wide(winCommandLine(exe, browserArgs(a.pageURL, a.dataDir)));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wide(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    msgBox("Não consegui abrir o Quillmark: " + win32ErrorText(GetLastError()), "Quillmark", MB_ICONERROR);
    postMain(msgQuit);
    return;
  }
  CloseHandle(pi.hThread);
  // The process handle passes to this thread, where AutoHandle closes it.
  startDetached([process = pi.hProcess] {
    try {
      AutoHandle h(process);
      WaitForSingleObject(h.get(), INFINITE);
      // A browser process can end early by handing its page to one already running, so its exit
      // alone does not end the watch.
      watchPages({[] { return sseClients(); }, [] { Sleep(1000); }});
    } catch (...) {
      logln("modo reserva:", "falha no vigia do navegador");
    }
    // Outside the try, so the program also quits when watching failed.
    postMain(msgQuit);
  });
}

}  // namespace qm
