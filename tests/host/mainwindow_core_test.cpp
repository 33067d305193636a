#include "host/mainwindow_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "common/messages.h"

namespace qm {
namespace {

TEST(WinState, DecodeTable) {
  struct Case {
    const char* json;
    WinState want;
  } cases[] = {
      {"", WinState{}},
      {"not json", WinState{}},
      {R"({"X":10,"Y":20,"W":1000,"H":700,"Max":true})", {10, 20, 1000, 700, true}},
      {R"({"x":10,"y":20,"w":1000,"h":700,"max":true,"extra":1})", {10, 20, 1000, 700, true}},
      {R"({"W":600})", WinState{}},                        // too narrow: all defaults
      {R"({"X":1821,"W":1000,"H":700})", WinState{}},      // beyond 1920 - 100
      {R"({"X":1820,"Y":980,"W":1000,"H":700})", {1820, 980, 1000, 700, false}},
      {R"({"X":-1500,"Y":-10,"W":1000,"H":700})", {-1500, -10, 1000, 700, false}},  // negative passes
      {R"({"W":"1000"})", WinState{}},                     // wrong type keeps the default
  };
  for (const auto& c : cases) EXPECT_EQ(decodeWinState(c.json, 1920, 1080), c.want) << c.json;
}

TEST(WinState, EncodedInKeyOrder) {
  EXPECT_EQ(encodeWinState({-1, 5, 1440, 920, true}), R"({"X":-1,"Y":5,"W":1440,"H":920,"Max":true})");
}

TEST(Geometry, SplashAndBigRects) {
  EXPECT_EQ(splashRect(1920, 1080), (Rect{672, 373, 576, 334}));
  EXPECT_EQ(splashRect(1869, 1000).w, 560);
  EXPECT_EQ(splashRect(1869, 1000).h, 324);
  EXPECT_EQ(splashRect(1280, 720), (Rect{360, 198, 560, 324}));
  EXPECT_EQ(bigRect({-1, 40, 1000, 700, false}, 1920, 1080), (Rect{460, 190, 1000, 700}));
  EXPECT_EQ(bigRect({100, 40, 600, 700, false}, 1920, 1080), (Rect{100, 40, 1440, 920}));
  EXPECT_EQ(bigRect({-1, -1, 1440, 920, false}, 1280, 720), (Rect{0, 0, 1440, 920}));  // never negative
}

TEST(Geometry, RememberedState) {
  WinState prev{10, 10, 1000, 700, false};
  EXPECT_EQ(rememberedState(prev, false, {50, 60, 1200, 800}), (WinState{50, 60, 1200, 800, false}));
  EXPECT_EQ(rememberedState(prev, true, {0, 0, 1920, 1080}), (WinState{10, 10, 1000, 700, true}));
  EXPECT_EQ(rememberedState(prev, false, {5, 5, 300, 800}), (WinState{10, 10, 1000, 700, false}));
}

struct FakeOps : MainWindowOps {
  std::vector<std::string> log;
  bool edge = false, tray = false, quit = false, trayCfg = true, subs = false, visible = true, maximized = false;
  Rect rect{100, 100, 1200, 800};
  std::string saved;
  void applySmall(bool v) override { log.push_back(v ? "small+" : "small"); }
  void applyBig(bool v, const WinState&) override { log.push_back(v ? "big+" : "big"); }
  void maximize() override { log.push_back("max"); }
  void hide() override {
    visible = false;
    log.push_back("hide");
  }
  bool isMaximized() override { return maximized; }
  bool isVisible() override { return visible; }
  bool windowRect(Rect& r) override {
    r = rect;
    return true;
  }
  void setTimer(unsigned id, unsigned ms) override { log.push_back("set" + std::to_string(id) + "/" + std::to_string(ms)); }
  void killTimer(unsigned id) override { log.push_back("kill" + std::to_string(id)); }
  void closeController() override { log.push_back("ctl"); }
  void destroyWindow() override { log.push_back("destroy"); }
  bool engineIsEdge() override { return edge; }
  bool trayShown() override { return tray; }
  bool quitting() override { return quit; }
  bool trayConfigured() override { return trayCfg; }
  bool hasSubscribers() override { return subs; }
  bool notifyClose() override {
    log.push_back("close");
    return subs;
  }
  void notifyEvent(const std::string& n) override { log.push_back(n); }
  void trayBalloon(const std::string& t, const std::string&) override { log.push_back("balloon:" + t); }
  int popups = 0;  // open popups with a page
  bool flushPopups() override {
    log.push_back("flush");
    return popups > 0;
  }

  // The session's end, on a clock of the test's own: time passes only in
  // pumpUntil and passTime, one millisecond at a time; at pageAnswersAt the
  // page's "/api/closeok" reaches the core.
  MainWindowCore* core = nullptr;
  std::int64_t now = 0;
  std::int64_t pageAnswersAt = -1;  // never when negative
  bool recRuns = false;
  std::int64_t recTakes = -1;  // from the stop to its end handled; never when negative
  std::int64_t recDoneAt = -1;
  int writes = 0;
  void writeState(const std::string& j) override {
    saved = j;
    ++writes;
  }
  bool savePopups() override {
    log.push_back("save");
    return popups > 0;
  }
  bool stopRecording() override {
    if (!recRuns) return false;
    log.push_back("stop-rec");
    recDoneAt = recTakes < 0 ? -1 : now + recTakes;
    return true;
  }
  bool recordingFinished() override { return recDoneAt >= 0 && now >= recDoneAt; }
  void shutdownReason(const std::string& t) override { log.push_back("reason:" + t); }
  std::int64_t nowMs() override { return now; }
  bool pumpUntil(std::int64_t deadline, const std::function<bool()>& done) override {
    for (;;) {
      if (done()) return true;
      if (now >= deadline) return false;
      tick();
    }
  }
  void postFinalClose() override { log.push_back("post-final"); }
  void tick() {
    ++now;
    if (pageAnswersAt >= 0 && now >= pageAnswersAt && core) {
      pageAnswersAt = -1;
      core->onCloseOk();
    }
  }
  void passTime(std::int64_t ms) {
    while (ms-- > 0) tick();
  }
};

using Log = std::vector<std::string>;

TEST(Close, WithoutPageEndsAtOnce) {
  FakeOps ops;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"flush", "close", "kill1", "ctl", "destroy"}));
  EXPECT_EQ(ops.saved, R"({"X":100,"Y":100,"W":1200,"H":800,"Max":false})");
  core.finalClose();  // at most once
  EXPECT_EQ(ops.log.size(), 5u);
}

// Every real close first lets open popups and notepads save, and the
// program's windows go only after their grace, whoever ends the close.
TEST(Close, PopupsSaveBeforeTheWindowsGo) {
  enum Ender { noPage, closeOk, secondClose, graceTimer, closeOkUnasked };
  for (Ender e : {noPage, closeOk, secondClose, graceTimer, closeOkUnasked}) {
    FakeOps ops;
    ops.popups = 2;
    ops.subs = e != noPage;
    MainWindowCore core(ops);
    if (e == closeOkUnasked) {
      core.onCloseOk();
    } else {
      core.onClose();
      if (e == closeOk) core.onCloseOk();
      if (e == secondClose) core.onClose();
      if (e == graceTimer) core.onTimer(timerCloseGrace);
    }
    ASSERT_NE(std::find(ops.log.begin(), ops.log.end(), "set76/450"), ops.log.end()) << e;
    EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "flush"), 1) << e;
    EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "destroy"), 0) << e;
    EXPECT_FALSE(core.finalCloseDone()) << e;
    core.onTimer(timerPopFlush);
    EXPECT_EQ(ops.log.back(), "destroy") << e;
    EXPECT_TRUE(core.finalCloseDone()) << e;
  }
  // With the page still saving when the popups' grace ends, the page's own
  // answer or its 4.5 s grace ends the program.
  FakeOps ops;
  ops.popups = 1;
  ops.subs = true;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"flush", "set76/450", "small+", "close", "set1/4500"}));
  core.onTimer(timerPopFlush);
  EXPECT_EQ(ops.log.back(), "kill76");
  core.onCloseOk();
  EXPECT_EQ(ops.log.back(), "destroy");
}

TEST(Close, HandshakeWaitsForThePageAndASecondCloseEndsIt) {
  FakeOps ops;
  ops.subs = true;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"flush", "small+", "close", "set1/4500"}));
  EXPECT_TRUE(core.mainClosing);
  core.onClose();
  EXPECT_EQ(ops.log.back(), "destroy");
  EXPECT_TRUE(core.finalCloseDone());
}

TEST(Close, GraceTimerOrCloseOkEndIt) {
  for (bool byTimer : {true, false}) {
    FakeOps ops;
    ops.subs = true;
    MainWindowCore core(ops);
    core.onClose();
    if (byTimer) core.onTimer(timerCloseGrace);
    else core.onCloseOk();
    EXPECT_EQ(ops.log.back(), "destroy");
    core.onTimer(timerCloseGrace);
    EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "destroy"), 1);
  }
}

TEST(Close, HiddenWindowKeepsItsVisibilityOnARealClose) {
  FakeOps ops;
  ops.subs = true;
  ops.visible = false;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"flush", "small", "close", "set1/4500"}));
}

TEST(Close, ToTrayPlaysTheGoodbyeThenHides) {
  FakeOps ops;
  ops.tray = true;
  ops.subs = true;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"small+", "bye", "set5/1900"}));
  EXPECT_TRUE(core.byeAnimating);
  core.onTimer(timerByeAnim);
  EXPECT_EQ(ops.log, (Log{"small+", "bye", "set5/1900", "kill5", "hide", "big", "byedone",
                          "balloon:Quillmark continua na bandeja"}));
  EXPECT_FALSE(core.inSplash);
  EXPECT_FALSE(core.byeAnimating);
  // Shown again and closed again: the notice is not repeated.
  ops.visible = true;
  core.onClose();
  core.onTimer(timerByeAnim);
  EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "balloon:Quillmark continua na bandeja"), 1);
}

TEST(Close, SecondCloseDuringGoodbyeHidesAtOnce) {
  FakeOps ops;
  ops.tray = ops.subs = true;
  MainWindowCore core(ops);
  core.onClose();
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"small+", "bye", "set5/1900", "hide", "balloon:Quillmark continua na bandeja"}));
}

TEST(Close, HiddenWindowClosedToTrayHasNoGoodbye) {
  FakeOps ops;
  ops.tray = ops.subs = true;
  ops.visible = false;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_EQ(ops.log, (Log{"hide", "balloon:Quillmark continua na bandeja"}));
}

TEST(Close, QuittingOrTraySettingOffTakesTheRealClose) {
  for (int variant = 0; variant < 2; ++variant) {
    FakeOps ops;
    ops.tray = true;
    (variant == 0 ? ops.quit : ops.trayCfg) = variant == 0;
    MainWindowCore core(ops);
    core.onClose();
    EXPECT_EQ(ops.log.back(), "destroy") << variant;
  }
}

TEST(Close, FallbackIgnoresCloseUnlessQuitting) {
  FakeOps ops;
  ops.edge = true;
  MainWindowCore core(ops);
  core.onClose();
  EXPECT_TRUE(ops.log.empty());
  ops.quit = true;
  core.onClose();
  EXPECT_EQ(ops.log.back(), "destroy");
}

TEST(Splash, LeftByTimerOrPageAndMaximisedWhenStored) {
  FakeOps ops;
  MainWindowCore core(ops);
  core.placement.Max = true;
  core.goSmall(false);
  EXPECT_TRUE(core.inSplash);
  core.onSplashDone();
  EXPECT_EQ(ops.log, (Log{"small", "kill61", "big+", "max"}));
  core.onTimer(timerSplash);  // already left: nothing more than the kill
  EXPECT_EQ(ops.log.back(), "kill61");
  // Leaving hidden defers the maximise to the next bring-to-front.
  core.goSmall(true);
  core.goBig(false);
  EXPECT_TRUE(core.maximizePending);
}

TEST(Splash, NotLeftWhileClosingAndNotEnteredInTheFallback) {
  FakeOps ops;
  ops.subs = true;
  MainWindowCore core(ops);
  core.onClose();  // enters the splash shape for the handshake
  core.onSplashDone();
  EXPECT_TRUE(core.inSplash);
  FakeOps edgeOps;
  MainWindowCore edge(edgeOps);
  edge.goSmall(true);
  edgeOps.edge = true;  // the fallback started while the splash showed
  edge.goSmall(true);
  EXPECT_EQ(edgeOps.log, (Log{"small+"}));
  edge.onTimer(timerSplash);  // leaves the splash shape, but hidden
  EXPECT_FALSE(edge.inSplash);
  EXPECT_EQ(edgeOps.log.back(), "big");
}

TEST(Remember, SkippedInTheSplashAndMaximisedKeepsTheNormalRect) {
  FakeOps ops;
  MainWindowCore core(ops);
  core.goSmall(true);
  core.rememberWindow();
  EXPECT_EQ(ops.saved, "");
  core.goBig(true);
  ops.maximized = true;
  ops.rect = {-8, -8, 1936, 1056};
  core.rememberWindow();
  EXPECT_EQ(ops.saved, R"({"X":-1,"Y":-1,"W":1440,"H":920,"Max":true})");
}


// --- the end of the Windows session (log-off, shutdown) ---------------------

bool has(const Log& log, const std::string& entry) { return std::find(log.begin(), log.end(), entry) != log.end(); }

const std::string kReasonOn = std::string("reason:") + "Salvando o caderno…";

// Query at 0 ms, end at 100 ms. A connected page answers at 400 ms, the
// popups' save grace ends at 450 ms, a recording's end is handled 450 ms
// after its stop: each wait starts together, so the end takes the longest
// of them, not their sum.
TEST(Session, EndTable) {
  struct Row {
    bool page, popups, rec, ending;
    std::int64_t wantMs;  // what WM_ENDSESSION took
    bool wantReason;      // Windows was told why it must wait
  } rows[] = {
      {false, false, false, true, 0, false},   {true, false, false, true, 300, true},
      {false, true, false, true, 350, true},   {false, false, true, true, 450, true},
      {true, true, false, true, 350, true},    {true, false, true, true, 450, true},
      {false, true, true, true, 450, true},    {true, true, true, true, 450, true},
      {false, false, false, false, 0, false},  {true, false, false, false, 0, false},
      {false, true, false, false, 0, false},   {false, false, true, false, 0, false},
      {true, true, false, false, 0, false},    {true, false, true, false, 0, false},
      {false, true, true, false, 0, false},    {true, true, true, false, 0, false},
  };
  for (const Row& r : rows) {
    std::string row = std::string(r.page ? "page " : "") + (r.popups ? "popups " : "") + (r.rec ? "rec " : "") +
                      (r.ending ? "ending" : "cancelled");
    FakeOps ops;
    ops.subs = r.page;
    ops.popups = r.popups ? 2 : 0;
    ops.recRuns = r.rec;
    ops.recTakes = 450;
    ops.pageAnswersAt = r.page ? 400 : -1;
    MainWindowCore core(ops);
    ops.core = &core;
    core.goSmall(true);
    core.onSplashDone();
    ops.log.clear();

    EXPECT_TRUE(core.onQueryEndSession()) << row;
    // The save road of a real close, and nothing is closed or shrunk yet.
    EXPECT_EQ(ops.log, (Log{"close", "save"})) << row;
    ops.passTime(100);
    ops.log.clear();
    std::int64_t t0 = ops.now;
    core.onEndSession(r.ending);
    EXPECT_EQ(ops.now - t0, r.wantMs) << row;
    EXPECT_EQ(has(ops.log, kReasonOn), r.wantReason) << row;
    EXPECT_FALSE(core.finalCloseDone()) << row;
    EXPECT_FALSE(has(ops.log, "destroy") || has(ops.log, "flush") || has(ops.log, "close")) << row;
    if (!r.ending) {
      // Cancelled: nothing more is sent, stopped, written or closed.
      EXPECT_EQ(ops.log, Log{}) << row;
      EXPECT_EQ(ops.writes, 0) << row;
      EXPECT_FALSE(core.mainClosing) << row;
      continue;
    }
    EXPECT_EQ(has(ops.log, "stop-rec"), r.rec) << row;
    if (r.rec) EXPECT_EQ(ops.log.empty() ? "" : ops.log.front(), "stop-rec") << row;  // at once, while the pages save
    if (r.rec) EXPECT_TRUE(ops.recordingFinished()) << row;
    EXPECT_EQ(ops.writes, 1) << row;
    EXPECT_EQ(ops.saved, R"({"X":100,"Y":100,"W":1200,"H":800,"Max":false})") << row;
    // The reason is withdrawn before the answer; the window closes after it.
    Log tail = r.wantReason ? Log{kReasonOn, "reason:", "post-final"} : Log{"post-final"};
    Log got = ops.log;
    got.erase(std::remove(got.begin(), got.end(), "stop-rec"), got.end());
    EXPECT_EQ(got, tail) << row;

    // The posted final close (the page's message, as "/api/closeok" posts
    // it) ends the window, without a second round of saves.
    core.onCloseOk();
    EXPECT_EQ(ops.log.back(), "destroy") << row;
    EXPECT_FALSE(has(ops.log, "flush")) << row;
    EXPECT_TRUE(core.finalCloseDone()) << row;
  }
}

// A silent page and a recording that never ends share one budget: the end
// is answered after 4.5 s in all, the placement written before the
// recording's wait, and the reason withdrawn.
TEST(Session, EverythingSilentEndsWithinTheBudget) {
  for (bool rec : {false, true}) {
    FakeOps ops;
    ops.subs = true;
    ops.recRuns = rec;
    MainWindowCore core(ops);
    ops.core = &core;
    core.onQueryEndSession();
    std::int64_t t0 = ops.now;
    core.onEndSession(true);
    EXPECT_EQ(ops.now - t0, kSessionEndMs) << rec;
    EXPECT_EQ(kSessionEndMs, 4500);
    EXPECT_EQ(ops.writes, 1) << rec;
    ASSERT_GE(ops.log.size(), 2u) << rec;
    EXPECT_EQ(ops.log.back(), "post-final") << rec;
    EXPECT_EQ(ops.log[ops.log.size() - 2], "reason:") << rec;
    EXPECT_FALSE(core.finalCloseDone()) << rec;
    // The page never answered: the posted close still ends the window.
    core.onCloseOk();
    EXPECT_EQ(ops.log.back(), "destroy") << rec;
  }
}

// The page answers before the end comes: the window stays until the end,
// which then has nothing to wait for; cancelled instead, the answer is
// forgotten and the program carries on, and a later close is a normal one.
TEST(Session, AnswerBeforeTheEnd) {
  for (bool ending : {true, false}) {
    FakeOps ops;
    ops.subs = true;
    MainWindowCore core(ops);
    ops.core = &core;
    core.onQueryEndSession();
    core.onCloseOk();  // "/api/closeok"
    EXPECT_FALSE(has(ops.log, "destroy"));
    EXPECT_FALSE(core.finalCloseDone());
    std::int64_t t0 = ops.now;
    core.onEndSession(ending);
    EXPECT_EQ(ops.now, t0);
    EXPECT_FALSE(has(ops.log, kReasonOn));
    EXPECT_EQ(has(ops.log, "post-final"), ending);
    EXPECT_FALSE(has(ops.log, "destroy"));
    if (ending) continue;
    ops.log.clear();
    core.onClose();
    EXPECT_EQ(ops.log, (Log{"flush", "small+", "close", "set1/4500"}));
    core.onCloseOk();
    EXPECT_EQ(ops.log.back(), "destroy");
  }
}

// A real close was waiting for the page when the session's end began: no
// second "close" goes out, the end waits for the same answer, and when the
// end is cancelled the real close goes on.
TEST(Session, RealCloseUnderWay) {
  {
    FakeOps ops;
    ops.subs = true;
    ops.pageAnswersAt = 700;
    MainWindowCore core(ops);
    ops.core = &core;
    core.onClose();
    ops.log.clear();
    core.onQueryEndSession();
    EXPECT_EQ(ops.log, Log{});
    ops.passTime(200);
    core.onEndSession(true);
    EXPECT_EQ(ops.now, 700);
    EXPECT_EQ(ops.log, (Log{kReasonOn, "reason:", "post-final"}));
  }
  {
    FakeOps ops;
    ops.subs = true;
    MainWindowCore core(ops);
    ops.core = &core;
    core.onClose();
    core.onQueryEndSession();
    core.onTimer(timerCloseGrace);  // the page stayed silent
    EXPECT_FALSE(has(ops.log, "destroy"));
    core.onEndSession(false);
    EXPECT_EQ(ops.log.back(), "destroy");
    EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "close"), 1);
  }
}

// Lines logged while it lives.
struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  LogLines() {
    logSetHook([this](const std::string& l) {
      std::lock_guard g(mu);
      lines.push_back(l);
    });
  }
  ~LogLines() { logSetHook(nullptr); }
  int count(const std::string& part) {
    std::lock_guard g(mu);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

const std::string kLateAnswer = "fim de sessão: resposta da página depois do cancelamento; o programa continua";

// The end is cancelled before the page answers the session's "close": that
// answer, when it comes, is taken as what it is and the program carries on.
// Only that one answer: what ends the program afterwards ends it as usual.
TEST(Session, CancelledBeforeThePageAnswered) {
  enum Then { laterCloseOk, realClose, trayQuit, realCloseBeforeTheLateAnswer, answeredBeforeTheCancel };
  for (Then then : {laterCloseOk, realClose, trayQuit, realCloseBeforeTheLateAnswer, answeredBeforeTheCancel}) {
    LogLines logged;
    FakeOps ops;
    ops.subs = true;
    MainWindowCore core(ops);
    ops.core = &core;
    core.onQueryEndSession();
    if (then == answeredBeforeTheCancel) core.onCloseOk();
    core.onEndSession(false);
    if (then == realCloseBeforeTheLateAnswer) {
      core.onClose();  // a second "close" goes out
      EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "close"), 2) << then;
    }
    if (then != answeredBeforeTheCancel) {
      ops.log.clear();
      core.onCloseOk();  // the late answer to the session's "close"
      EXPECT_EQ(ops.log, Log{}) << then;  // nothing saved, written or closed
      EXPECT_FALSE(core.finalCloseDone()) << then;
      EXPECT_EQ(logged.count(kLateAnswer), 1) << then;
    }
    ops.log.clear();
    switch (then) {
      case laterCloseOk:
      case answeredBeforeTheCancel:
        core.onCloseOk();  // with no close asked for, it ends the program
        EXPECT_EQ(ops.log, (Log{"flush", "kill1", "ctl", "destroy"})) << then;
        break;
      case realClose:
      case trayQuit:
        ops.tray = then == trayQuit;
        ops.quit = then == trayQuit;
        core.onClose();
        EXPECT_EQ(ops.log, (Log{"flush", "small+", "close", "set1/4500"})) << then;
        core.onCloseOk();
        EXPECT_EQ(ops.log, (Log{"flush", "small+", "close", "set1/4500", "kill1", "ctl", "destroy"})) << then;
        break;
      case realCloseBeforeTheLateAnswer:
        core.onCloseOk();  // the answer to the real close
        EXPECT_EQ(ops.log, (Log{"kill1", "ctl", "destroy"})) << then;
        break;
    }
    EXPECT_TRUE(core.finalCloseDone()) << then;
    EXPECT_EQ(logged.count(kLateAnswer), then == answeredBeforeTheCancel ? 0 : 1) << then;
  }
}

// Windows may end the session without asking first: the saves start at the
// end itself.
TEST(Session, EndWithoutQuery) {
  FakeOps ops;
  ops.subs = true;
  ops.popups = 1;
  ops.pageAnswersAt = 250;
  MainWindowCore core(ops);
  ops.core = &core;
  core.onEndSession(true);
  EXPECT_EQ(ops.now, 450);  // the popups' grace, from the end
  EXPECT_EQ(ops.log, (Log{"close", "save", kReasonOn, "reason:", "post-final"}));
  Log before = ops.log;
  core.onQueryEndSession();  // too late: nothing is sent again
  core.onEndSession(true);
  EXPECT_EQ(ops.log, before);
}

}  // namespace
}  // namespace qm
