#include "host/mainwindow_core.h"

#include <algorithm>

#include "common/json.h"
#include "common/log.h"
#include "common/messages.h"

namespace qm {

WinState decodeWinState(std::string_view text, int screenW, int screenH) {
  WinState s;
  if (auto v = jsonParse(text); v && v->is_object()) {
    auto num = [&](const char* key, int& field) {
      const Json* j = jsonFind(*v, key);
      if (j && j->is_number_integer()) {
        auto n = j->get<std::int64_t>();
        if (n >= INT32_MIN && n <= INT32_MAX) field = static_cast<int>(n);
      }
    };
    num("X", s.X);
    num("Y", s.Y);
    num("W", s.W);
    num("H", s.H);
    if (const Json* m = jsonFind(*v, "Max"); m && m->is_boolean()) s.Max = m->get<bool>();
  }
  if (s.W < 700 || s.H < 500 || s.X > screenW - 100 || s.Y > screenH - 100) return WinState{};
  return s;
}

std::string encodeWinState(const WinState& s) {
  return "{\"X\":" + std::to_string(s.X) + ",\"Y\":" + std::to_string(s.Y) + ",\"W\":" + std::to_string(s.W) +
         ",\"H\":" + std::to_string(s.H) + ",\"Max\":" + (s.Max ? "true" : "false") + "}";
}

Rect splashRect(int sw, int sh) {
  int w = std::max(sw * 30 / 100, 560);
  int h = w * 58 / 100;
  return {(sw - w) / 2, (sh - h) / 2, w, h};
}

Rect bigRect(const WinState& s, int sw, int sh) {
  int w = s.W, h = s.H;
  if (w < 700 || h < 500) w = 1440, h = 920;
  if (s.X < 0 || s.Y < 0) return {std::max((sw - w) / 2, 0), std::max((sh - h) / 2, 0), w, h};
  return {s.X, s.Y, w, h};
}

WinState rememberedState(const WinState& prev, bool maximized, const Rect& r) {
  WinState n = prev;
  n.Max = maximized;
  if (!maximized && r.w > 300) n.X = r.x, n.Y = r.y, n.W = r.w, n.H = r.h;
  return n;
}

void MainWindowCore::goSmall(bool visible) {
  if (ops_.engineIsEdge()) return;
  inSplash = true;
  ops_.applySmall(visible);
}

void MainWindowCore::goBig(bool visible) {
  if (!inSplash) return;
  inSplash = false;
  // In the browser fallback the main window stays hidden for the rest of the
  // run: neither the splash timer nor the page may show it again.
  if (ops_.engineIsEdge()) visible = false;
  ops_.applyBig(visible, placement);
  if (placement.Max) {
    if (visible) ops_.maximize();
    else maximizePending = true;
  }
}

void MainWindowCore::rememberWindow() {
  if (inSplash) return;
  Rect r;
  if (!ops_.windowRect(r)) return;
  placement = rememberedState(placement, ops_.isMaximized(), r);
  ops_.writeState(encodeWinState(placement));
}

void MainWindowCore::hideNow() {
  byeAnimating = false;
  ops_.hide();
}

void MainWindowCore::trayNotice() {
  if (trayNoticeShown) return;
  trayNoticeShown = true;
  ops_.trayBalloon("Quillmark continua na bandeja",
                   "Os atalhos de print seguem ativos. Para sair: clique com o botão direito no ícone > Sair.");
}

void MainWindowCore::onClose() {
  // The browser fallback ends the program itself; the hidden window ignores
  // a close unless the user chose to quit.
  if (ops_.engineIsEdge() && !ops_.quitting()) return;
  if (ops_.trayShown() && !ops_.quitting() && ops_.trayConfigured()) {
    rememberWindow();
    // A hidden window has no goodbye to play: it never flashes the splash.
    if (!byeAnimating && ops_.hasSubscribers() && ops_.isVisible()) {
      byeAnimating = true;
      goSmall(true);
      ops_.notifyEvent("bye");
      ops_.setTimer(timerByeAnim, kByeAnimMs);
    } else {
      // No page, a hidden window, or a second close during the goodbye.
      hideNow();
      trayNotice();
    }
    return;
  }
  if (!mainClosing) {
    mainClosing = true;
    flushPopups();
    rememberWindow();
    if (ops_.hasSubscribers()) goSmall(ops_.isVisible());  // keeps a hidden window hidden
    if (ops_.notifyClose()) {
      pageWaiting_ = true;
      ops_.setTimer(timerCloseGrace, kCloseGraceMs);
      return;
    }
  }
  finalClose();
}

void MainWindowCore::onTimer(unsigned id) {
  switch (id) {
    case timerCloseGrace:
      finalClose();
      break;
    case timerSplash:
      ops_.killTimer(timerSplash);
      goBig(true);
      break;
    case timerPopFlush:
      ops_.killTimer(timerPopFlush);
      popupGrace_ = false;
      if (finalWaiting_) finalClose();
      break;
    case timerByeAnim:
      ops_.killTimer(timerByeAnim);
      hideNow();
      goBig(false);
      ops_.notifyEvent("byedone");
      trayNotice();
      break;
    default:
      break;
  }
}

void MainWindowCore::onSplashDone() {
  ops_.killTimer(timerSplash);
  if (!mainClosing && !byeAnimating) goBig(true);
}

// Notes typed in a popup or a notepad live in its own page: before the
// program's windows go, each of those pages saves, with the same grace a
// popup gets when it is closed alone.
void MainWindowCore::flushPopups() {
  if (popupsFlushed_) return;
  popupsFlushed_ = true;
  if (ops_.flushPopups()) {
    popupGrace_ = true;
    ops_.setTimer(timerPopFlush, kPopFlushMs);
  }
}

void MainWindowCore::onCloseOk() {
  if (sessionAnswerOwed_) {
    sessionAnswerOwed_ = false;
    if (!sessionQueried_) {
      // The answer to the "close" of a session end that was cancelled: the
      // page saved, and the program carries on.
      logln("fim de sessão: resposta da página depois do cancelamento; o programa continua");
      return;
    }
  }
  finalClose();
}

void MainWindowCore::finalClose() {
  if (finalDone_) return;
  if (sessionQueried_) {
    // The session's end decides what happens now: the page has saved, or
    // has had its time.
    sessionPageDone_ = true;
    sessionFinalAsked_ = true;
    return;
  }
  pageWaiting_ = false;
  flushPopups();  // "/api/closeok" may come without a close
  if (popupGrace_) {
    finalWaiting_ = true;
    return;
  }
  finalDone_ = true;
  rememberWindow();
  ops_.killTimer(timerCloseGrace);
  ops_.closeController();
  ops_.destroyWindow();
}

bool MainWindowCore::onQueryEndSession() {
  if (finalDone_ || sessionQueried_ || sessionEnding_) return true;
  sessionQueried_ = true;
  sessionPageDone_ = sessionFinalAsked_ = false;
  sessionPopupsUntil_ = 0;
  if (mainClosing) {
    // A real close is on its way: its "close" and its popups' save went out.
    sessionPage_ = pageWaiting_;
  } else {
    // The save road of a real close, without closing anything: the end may
    // still be cancelled, and then the program carries on as it was.
    sessionPage_ = ops_.notifyClose();
    if (sessionPage_) sessionAnswerOwed_ = true;
    if (ops_.savePopups()) sessionPopupsUntil_ = ops_.nowMs() + kPopFlushMs;
  }
  logln("fim de sessão: salvando;", sessionPage_ ? "página avisada" : "sem página");
  return true;
}

void MainWindowCore::onEndSession(bool ending) {
  if (finalDone_ || sessionEnding_) return;
  if (!ending) {
    if (!sessionQueried_) return;
    sessionQueried_ = false;
    logln("fim de sessão: cancelado");
    // The page got its "close" and nothing more is sent. A real close that
    // was on its way before goes on; the session's own request is dropped.
    if (sessionFinalAsked_ && mainClosing) finalClose();
    return;
  }
  if (!sessionQueried_) onQueryEndSession();  // no query came first
  sessionEnding_ = true;
  const std::int64_t start = ops_.nowMs(), deadline = start + kSessionEndMs;
  // ffmpeg writes the end of its file while the pages save.
  const bool recording = ops_.stopRecording();
  auto pagesDone = [this] {
    return (!sessionPage_ || sessionPageDone_) && !popupGrace_ && ops_.nowMs() >= sessionPopupsUntil_;
  };
  const bool waits = recording || !pagesDone();
  if (waits) ops_.shutdownReason(kSessionReason);
  const bool saved = ops_.pumpUntil(deadline, pagesDone);
  rememberWindow();
  const bool finished = !recording || ops_.pumpUntil(deadline, [this] { return ops_.recordingFinished(); });
  if (waits) ops_.shutdownReason("");
  std::string outcome = saved ? "páginas salvas" : "páginas sem resposta";
  if (recording) outcome += finished ? ", vídeo terminado" : ", vídeo não terminou";
  logln("fim de sessão: pronto em", std::to_string(ops_.nowMs() - start) + " ms:", outcome);
  // Everything has saved: the final close needs no second round of saves,
  // and a late answer of the page ends the program as well as the close
  // posted here.
  sessionQueried_ = false;
  sessionAnswerOwed_ = false;
  popupsFlushed_ = true;
  popupGrace_ = finalWaiting_ = false;
  ops_.postFinalClose();
}

}  // namespace qm
