#include "host/mainwindow_core.h"

#include <gtest/gtest.h>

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
  void writeState(const std::string& j) override { saved = j; }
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
      core.finalClose();
    } else {
      core.onClose();
      if (e == closeOk) core.finalClose();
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
  core.finalClose();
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
    else core.finalClose();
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

}  // namespace
}  // namespace qm
