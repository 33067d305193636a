#pragma once
// The main window's behaviour without Win32: placement rules, the splash
// shape, close to tray and the close handshake. The Windows glue supplies
// the effects through MainWindowOps; everything here runs on the main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qm {

struct WinState {
  int X = -1, Y = -1, W = 1440, H = 920;
  bool Max = false;
  bool operator==(const WinState&) const = default;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// "janela.json" over the defaults (keys without regard to case); an invalid
// file gives the defaults, an out-of-range one (W < 700, H < 500, X or Y
// beyond the screen size minus 100) is replaced by the defaults as a whole.
WinState decodeWinState(std::string_view json, int screenW, int screenH);
// {"X":..,"Y":..,"W":..,"H":..,"Max":..} in this key order.
std::string encodeWinState(const WinState& s);
// The splash: 30 % of the screen width (at least 560) by 58 % of that, centred.
Rect splashRect(int screenW, int screenH);
// Where goBig puts the window: the stored size (1440x920 when too small), at
// the stored position or centred (never above or left of 0) when negative.
Rect bigRect(const WinState& s, int screenW, int screenH);
// The placement after the window was at rect: X, Y, W, H follow the window
// only when it is not maximised and wider than 300 pixels.
WinState rememberedState(const WinState& prev, bool maximized, const Rect& windowRect);

class MainWindowOps {
 public:
  virtual ~MainWindowOps() = default;
  // Window shape and visibility.
  virtual void applySmall(bool visible) = 0;                 // splash style, splashRect, transitions off
  virtual void applyBig(bool visible, const WinState& s) = 0;  // normal style at bigRect, transitions on, fit view
  virtual void maximize() = 0;
  virtual void hide() = 0;
  virtual bool isMaximized() = 0;
  virtual bool isVisible() = 0;
  virtual bool windowRect(Rect& r) = 0;
  virtual void setTimer(unsigned id, unsigned ms) = 0;
  virtual void killTimer(unsigned id) = 0;
  virtual void closeController() = 0;  // release the web view, if any
  virtual void destroyWindow() = 0;
  virtual void writeState(const std::string& json) = 0;  // "janela.json"; failures ignored
  // Neighbours.
  virtual bool engineIsEdge() = 0;
  virtual bool trayShown() = 0;
  virtual bool quitting() = 0;
  virtual bool trayConfigured() = 0;  // the print configuration's "tray"
  virtual bool hasSubscribers() = 0;
  virtual bool notifyClose() = 0;
  virtual void notifyEvent(const std::string& name) = 0;
  virtual void trayBalloon(const std::string& title, const std::string& text) = 0;
  // Popups and notepads: each with a page runs its save and closes within
  // the popup grace; true when there was at least one.
  virtual bool flushPopups() { return false; }

  // The end of the Windows session (log-off, shutdown).
  // Each popup and notepad with a page runs its save and stays open; true
  // when there was at least one.
  virtual bool savePopups() { return false; }
  // A running recording is stopped as the stop key does; true when one ran.
  virtual bool stopRecording() { return false; }
  // The stopped recording's end has been handled (its video queued or discarded).
  virtual bool recordingFinished() { return true; }
  // The text Windows shows for this window while the session cannot end
  // yet; the empty text withdraws it.
  virtual void shutdownReason(const std::string&) {}
  // Milliseconds of a monotonic clock.
  virtual std::int64_t nowMs() { return 0; }
  // Keeps this thread's messages flowing until done() holds or the clock
  // reaches deadline; answers done().
  virtual bool pumpUntil(std::int64_t deadline, const std::function<bool()>& done) { return done(); }
  // The final close, once the current message has been answered.
  virtual void postFinalClose() {}
};

// What Windows shows while the notebook is saved at the end of the session.
inline constexpr const char* kSessionReason = "Salvando o caderno…";
// What the session's end may take, from WM_ENDSESSION until it is answered:
// Windows gives a process about 5 s before it reports it as blocking.
inline constexpr std::int64_t kSessionEndMs = 4500;

class MainWindowCore {
 public:
  explicit MainWindowCore(MainWindowOps& ops) : ops_(ops) {}

  WinState placement;
  bool inSplash = false;
  bool byeAnimating = false;
  bool mainClosing = false;
  bool trayNoticeShown = false;
  bool maximizePending = false;

  // Back to the state of a window that was just created.
  void reset() {
    placement = {};
    inSplash = byeAnimating = mainClosing = trayNoticeShown = maximizePending = false;
    finalDone_ = popupsFlushed_ = popupGrace_ = finalWaiting_ = false;
    pageWaiting_ = sessionQueried_ = sessionPage_ = sessionPageDone_ = sessionFinalAsked_ = sessionEnding_ = false;
    sessionAnswerOwed_ = false;
    sessionPopupsUntil_ = 0;
  }
  void goSmall(bool visible);
  void goBig(bool visible);
  void rememberWindow();
  void onClose();              // WM_CLOSE
  void onTimer(unsigned id);   // WM_TIMER for the ids of this window
  void onSplashDone();         // msgSplashDone
  void onCloseOk();            // msgCloseOk: the page's "/api/closeok"
  void finalClose();           // the page's answer, the grace timer, a second close
  bool finalCloseDone() const { return finalDone_; }

  // WM_QUERYENDSESSION: the session may end. Always true (a user's log-off
  // or shutdown is never refused); the pages start saving as at a real close.
  bool onQueryEndSession();
  // WM_ENDSESSION. ending: the session ends now; the pages' saves, the
  // window's placement and a running recording are finished within
  // kSessionEndMs, then the window closes. Otherwise the end was cancelled:
  // the program carries on.
  void onEndSession(bool ending);

 private:
  void hideNow();
  void trayNotice();
  void flushPopups();

  MainWindowOps& ops_;
  bool finalDone_ = false;
  bool popupsFlushed_ = false;  // the popups were asked to save (once per run)
  bool popupGrace_ = false;     // their grace is running
  bool finalWaiting_ = false;   // the final close waits for that grace
  bool pageWaiting_ = false;    // a real close reached a page and waits for its answer

  // The session's end. Between the query and the end, a final close (the
  // page's answer, the close grace) only marks the page as done.
  bool sessionQueried_ = false;     // a query came; its end has not
  bool sessionPage_ = false;        // a page was asked to save
  bool sessionPageDone_ = false;    // it answered (or its close grace ran out)
  bool sessionFinalAsked_ = false;  // a final close came during the query
  bool sessionEnding_ = false;      // WM_ENDSESSION is being handled
  // The session's own "close" went out and its answer has not come yet: a
  // cancelled end leaves that answer on its way, and it must not end the
  // program the user chose to keep.
  bool sessionAnswerOwed_ = false;
  std::int64_t sessionPopupsUntil_ = 0;  // the end of the popups' save grace
};

}  // namespace qm
