/*
 * Connects the recorder to the main window: keys, page commands and posted messages come in here
 * and become calls to recStart, recStop or a preparation. recWndProc installs the callbacks of
 * recUi() on its first call, then lets recMsgDecide choose what a message means. recHotkey takes
 * its decision from a snapshot of the shared state, and recFromSnip turns the finished selection
 * into a recording. It all runs on the main thread, while tasks reach it by posting messages.
 */
#include "capture/recorder/win/recwnd.h"

#include <cstdio>

#include "capture/print/tray.h"
#include "capture/print/win/links.h"
#include "capture/recorder/recdecide.h"
#include "capture/recorder/recorder.h"
#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "capture/recorder/win/recoverlay.h"
#include "capture/snip/win/snipoverlay.h"
#include "common/appstate.h"
#include "common/events.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/win/win32.h"

namespace qm {

namespace {

constexpr UINT kPageToggleMs = 300;

void openRecordSnip() {
  if (links().startSnipMode) links().startSnipMode(true);
}

}  // namespace

void recHotkey() {
  recorderState& r = recorder();
  bool running, ready, downloading;
  {
    // The lock ends with this block because recStop and recPrepareInBackground take recMu
    // themselves; holding it across them would deadlock.
    std::lock_guard l(r.recMu);
    running = r.recRunning;
    ready = r.recProg.Ready;
    downloading = r.recProg.Downloading;
  }
  switch (recKeyDecide(recKeyClaimed().load(), running, snipActive(), ready, downloading)) {
    case recKeyAct::sendRecord: notifyEvent("record"); return;
    case recKeyAct::stop: recStop(); return;
    case recKeyAct::closeSnip: endSnip(); return;
    case recKeyAct::openSnip: openRecordSnip(); return;
    case recKeyAct::prepare:
    case recKeyAct::prepareBusy: break;
  }
  {
    std::lock_guard l(r.recMu);
    r.recOpenAfterPrep = true;
    // Read again in the same lock that sets the wish: if a preparation still runs at this moment,
    // its recPrepareRest has yet to take recMu and will find the wish.
    downloading = r.recProg.Downloading;
  }
  if (downloading) {
    char text[160];
    std::snprintf(text, sizeof text, "Ainda preparando o gravador (%d%%)… ele abre sozinho quando terminar.",
                  recStatus().Pct);
    recBalloon("Gravador de tela", text);
  }
  // Does nothing when a preparation already runs; that one then opens the snip at its end.
  recPrepareInBackground();
}

void recFromSnip(int x, int y, int w, int h, bool whole, const std::string& title, const std::string& program) {
  if (!whole) {
    recStart(x, y, w, h, "area", title, program);
    return;
  }
  // For a whole monitor the point merely picks the monitor, and the size comes from its edges:
  // left -1920 and right 0 give a width of 1920. No title or program is recorded with it.
  auto m = monitorAt(POINT{x, y});
  if (!m) return;
  const RECT& rc = m->monitor;
  recStart(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, "tela", "", "");
}

void recInstall() {
  recorderUi& ui = recUi();
  ui.showOverlay = recShowOverlay;
  ui.hideOverlay = recHideOverlay;
  ui.bubbleRecChanged = [] {
    // The link is looked up at the call, not at installation, so it may be filled in later.
    if (links().bubbleRecChanged) links().bubbleRecChanged();
  };
  ui.beep = [](unsigned type) { MessageBeep(type); };
  ui.balloon = trayBalloon;
  // The sink reports whether an area was chosen while recFromSnip asks for the opposite, hence the
  // negation.
  setSnipRecordSink([](int x, int y, int w, int h, bool area) { recFromSnip(x, y, w, h, !area, "", ""); });
}

// An empty result leaves the message to the main window; {true, 0} says it is dealt with and
// answers 0.
Handled recWndProc(UINT msg, WPARAM w, LPARAM) {
  // The main window's first message: the recorder's window work is in place
  // before start-up's preparation task can need it.
  static bool installed = (recInstall(), true);
  (void)installed;
  HWND main = mainHwnd();
  switch (recMsgDecide(msg, w)) {
    case recMsgAct::none: return {};
    case recMsgAct::toggle:
      // A timer set with SetTimer repeats until it is killed, and one toggle is wanted: a second
      // tick would undo the first.
      KillTimer(main, timerRecordToggle);
      if (links().recHotkey) links().recHotkey();
      break;
    case recMsgAct::openSnip: openRecordSnip(); break;
    case recMsgAct::stop: recStop(); break;
    case recMsgAct::pageToggle:
      if (recIsRunning()) {
        recStop();
      } else {
        if (recPageMinimize(app().engineMode.load() == Engine::edge, main && IsWindowVisible(main)))
          ShowWindow(main, SW_MINIMIZE);
        // The start goes through a short timer, so that a main window being minimised has time to
        // leave the screen first; a stop needs no such wait.
        SetTimer(main, timerRecordToggle, kPageToggleMs, nullptr);
      }
      break;
    case recMsgAct::finished:
      // A recording that ended by itself did not pass through recStop, so its overlay is still up.
      recHideOverlay();
      if (links().bubbleRecChanged) links().bubbleRecChanged();
      break;
    case recMsgAct::bubbleShow:
      if (links().bubbleShowHere) links().bubbleShowHere();
      break;
    case recMsgAct::bubbleCap:
      if (links().bubSetShowCap) links().bubSetShowCap(w == 1);
      break;
    case recMsgAct::destroy:
      // The program ends: a running video is finished and queued first (its
      // ffmpeg would otherwise die with the job, leaving a broken file).
      recShutdown();
      return {};  // the main window goes on with its own work
  }
  return {true, 0};
}

}  // namespace qm
