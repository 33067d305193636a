#include "host/popups_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(PopGeometry, Table) {
  const VirtualScreen fhd{0, 0, 1920, 1080};
  const VirtualScreen twoMon{-1920, 0, 1920, 1080};  // a secondary monitor left of the primary
  const VirtualScreen hiDpi{0, 0, 2880, 1620};
  auto sized = [](std::uint32_t w, std::uint32_t h) {
    WindowFeatures f;
    f.hasSize = true;
    f.width = w;
    f.height = h;
    return f;
  };
  auto placed = [](WindowFeatures f, std::int32_t l, std::int32_t t) {
    f.hasPosition = true;
    f.left = static_cast<std::uint32_t>(l);
    f.top = static_cast<std::uint32_t>(t);
    return f;
  };
  struct Case {
    const char* what;
    WindowFeatures f;
    double scale;
    VirtualScreen vs;
    PopGeometry want;
  } cases[] = {
      {"no features", {}, 1, fhd, {false, 0, 0, 1196, 899, 1180, 860}},
      {"width below 200", sized(150, 400), 1, fhd, {false, 0, 0, 1196, 899, 1180, 860}},
      {"height below 150", sized(600, 149), 1, fhd, {false, 0, 0, 1196, 899, 1180, 860}},
      {"smallest accepted", sized(200, 150), 1, fhd, {false, 0, 0, 216, 189, 200, 150}},
      {"default at 150 %", sized(150, 400), 1.5, hiDpi, {false, 0, 0, 1794, 1348, 1180, 860}},
      {"800x600 at 125 %", sized(800, 600), 1.25, fhd, {false, 0, 0, 1020, 798, 800, 600}},
      {"position", placed(sized(800, 600), 100, 50), 1, fhd, {true, 100, 50, 816, 639, 800, 600}},
      {"position at 150 %", placed(sized(400, 300), 100, 33), 1.5, hiDpi, {true, 150, 49, 624, 508, 400, 300}},
      // 60 pixels before the right end: the right edge meets that end.
      {"near the right end", placed(sized(800, 600), 1860, 1040), 1, fhd, {true, 1104, 441, 816, 639, 800, 600}},
      {"left of the screen", placed(sized(800, 600), -500, -20), 1, fhd, {true, 0, 0, 816, 639, 800, 600}},
      {"on a left monitor", placed(sized(800, 600), -500, 20), 1, twoMon, {true, -500, 20, 816, 639, 800, 600}},
      {"position without size", placed({}, 10, 10), 1, fhd, {true, 10, 10, 1196, 899, 1180, 860}},
      // The page's numbers never overflow a coordinate.
      {"huge size", sized(4000000000u, 4000000000u), 1.5, fhd, {false, 0, 0, 1920, 1080, 1920, 1080}},
      {"huge position", placed(sized(800, 600), INT32_MAX, INT32_MAX), 1.5, fhd, {true, 696, 122, 1224, 958, 800, 600}},
      {"most negative", placed(sized(800, 600), INT32_MIN, INT32_MIN), 2, fhd, {true, 0, 0, 1632, 1080, 800, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(popGeometry(c.f, c.scale, c.vs), c.want) << c.what;
}

TEST(PopUrls, ReminderAndNotepadInAnyCase) {
  EXPECT_TRUE(isReminderURL("http://127.0.0.1:5/Quillmark.html?TOOL=Lembrete&mon=2"));
  EXPECT_FALSE(isReminderURL("http://127.0.0.1:5/Quillmark.html?tool=lembret"));
  EXPECT_TRUE(isNotepadURL("http://127.0.0.1:5/x?a=1&tool=notepad"));
  EXPECT_FALSE(isNotepadURL("http://127.0.0.1:5/x?tool=lembrete"));
}

TEST(PopTitle, Table) {
  struct Case {
    std::u16string doc, want;
  } cases[] = {
      {u"Notas", u"Notas"},
      {u"", u"Quillmark"},
      {u"\u2063\u2063", u"Quillmark\u2063\u2063"},
      {u" \u2063\t\u00a0", u"Quillmark \u2063\t\u00a0"},
      {u"\u2063abc123\u2063 Lembrete", u"\u2063abc123\u2063 Lembrete"},  // the page's mark stays in the title
      {u"  x  ", u"  x  "},
  };
  for (const auto& c : cases) EXPECT_EQ(popTitle(c.doc), c.want);
}

// Effects recorded by name; pointers are distinct fake addresses.
struct FakeOps : PopupOps {
  std::vector<std::string> log;
  bool memotab = false, mainShown = true;
  static std::string id(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }
  void setHandled(void* a) override { log.push_back("handled " + id(a)); }
  void putNewWindow(void* a, void* wv) override { log.push_back("newwindow " + id(a) + " " + id(wv)); }
  void completeDeferral(void* d) override { log.push_back("complete " + id(d)); }
  void releaseArgs(void* a) override { log.push_back("release " + id(a)); }
  void prepareView(PopWin& p) override { log.push_back("prepare " + id(p.wv)); }
  void showView(PopWin& p) override { log.push_back("show " + id(p.ctrl)); }
  void closeController(void* c, void* wv) override { log.push_back("closectl " + id(c) + " " + id(wv)); }
  void runFlush(void* wv) override { log.push_back("flush " + id(wv)); }
  void destroyWindow(std::uintptr_t h) override { log.push_back("destroy " + std::to_string(h)); }
  void postClose(std::uintptr_t h) override { log.push_back("postclose " + std::to_string(h)); }
  void setTimer(std::uintptr_t h, unsigned t, unsigned ms) override {
    log.push_back("settimer " + std::to_string(h) + " " + std::to_string(t) + " " + std::to_string(ms));
  }
  void killTimer(std::uintptr_t h, unsigned t) override {
    log.push_back("killtimer " + std::to_string(h) + " " + std::to_string(t));
  }
  void ensureTaskbarButton(std::uintptr_t h) override { log.push_back("taskbar " + std::to_string(h)); }
  bool memotabMode() override { return memotab; }
  bool mainVisible() override { return mainShown; }
  void closeMain() override { log.push_back("closemain"); }
};

using Log = std::vector<std::string>;
void* P(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

struct Fixture {
  FakeOps ops;
  PopupsCore core{ops};
  // A requested popup: window 10, arguments 11, deferral 12.
  PopWin& request(std::uintptr_t hwnd = 10, bool memotab = false) {
    return core.add(hwnd, memotab, P(hwnd + 1), P(hwnd + 2));
  }
  // Its controller 13 with view 14 arrives.
  PopWin& live(std::uintptr_t hwnd = 10, bool memotab = false) {
    PopWin& p = request(hwnd, memotab);
    core.onController(p.id, true, P(hwnd + 3), P(hwnd + 4));
    return p;
  }
};

TEST(PopLife, ControllerReadyGivesTheViewThenCloseFlushesAndWaits) {
  Fixture fx;
  PopWin& p = fx.request();
  const std::uint64_t id = p.id;
  EXPECT_EQ(fx.core.byHandler(id), &p);
  fx.core.onController(id, true, P(13), P(14));
  EXPECT_EQ(fx.ops.log, (Log{"prepare 14", "newwindow 11 14", "complete 12", "release 11", "show 13"}));
  EXPECT_EQ(fx.core.byHandler(id), nullptr);
  EXPECT_EQ(fx.core.byWebView(P(14)), &p);
  EXPECT_EQ(p.args, nullptr);
  EXPECT_EQ(p.deferral, nullptr);
  fx.ops.log.clear();

  EXPECT_FALSE(fx.core.onClose(10));
  EXPECT_EQ(fx.ops.log, (Log{"flush 14", "settimer 10 77 450"}));
  EXPECT_TRUE(p.closing);
  fx.core.onTimer(10, timerPopClose);
  EXPECT_EQ(fx.ops.log.back(), "destroy 10");
  fx.core.onDestroy(10);
  EXPECT_EQ(fx.ops.log.back(), "closectl 13 14");
  EXPECT_EQ(fx.core.windows(), 0u);
  EXPECT_EQ(fx.core.records(), 0u);
  EXPECT_EQ(fx.core.byWebView(P(14)), nullptr);
  // The next popup gets an id of its own: a stray completion for the first
  // one cannot reach it.
  PopWin& next = fx.request(20);
  EXPECT_NE(next.id, id);
  fx.core.onController(id, true, P(70), P(71));
  EXPECT_EQ(fx.ops.log.back(), "closectl 70 71");
  EXPECT_EQ(fx.core.byHandler(next.id), &next);
}

TEST(PopLife, SecondCloseDestroysAtOnce) {
  Fixture fx;
  fx.live();
  EXPECT_FALSE(fx.core.onClose(10));
  EXPECT_TRUE(fx.core.onClose(10));
  EXPECT_EQ(std::count(fx.ops.log.begin(), fx.ops.log.end(), "flush 14"), 1);
}

TEST(PopLife, CloseWithoutViewOrRecordDestroysAtOnce) {
  Fixture fx;
  fx.request();
  EXPECT_TRUE(fx.core.onClose(10));  // still waiting for its controller
  EXPECT_TRUE(fx.core.onClose(99));  // not a popup of ours
  EXPECT_TRUE(fx.ops.log.empty());
}

// A failed creation completes the request as handled, so WebView2 opens no
// window of its own, and destroys the popup's window once.
TEST(PopLife, FailuresCompleteTheRequestAsHandled) {
  const Log want{"handled 11", "complete 12", "release 11", "destroy 10"};
  for (int way = 0; way < 4; ++way) {
    Fixture fx;
    PopWin& p = fx.request();
    const std::uint64_t id = p.id;
    if (way == 0) fx.core.failNow(p);
    if (way == 1) fx.core.onController(id, false, nullptr, nullptr);
    if (way == 2) fx.core.onController(id, true, nullptr, nullptr);  // success without a controller
    if (way == 3) fx.core.onController(id, false, P(13), P(14));    // a controller given with a failure is closed
    Log got = fx.ops.log;
    if (way == 3) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), "closectl 13 14");
      got.erase(got.begin());
    }
    EXPECT_EQ(got, want) << way;
    fx.core.onDestroy(10);  // the window's own WM_DESTROY finds nothing left to do
    EXPECT_EQ(fx.ops.log.size(), want.size() + (way == 3 ? 1 : 0)) << way;
    EXPECT_EQ(fx.core.records(), 0u);
    EXPECT_EQ(fx.core.byHandler(id), nullptr);
  }
}

// The window goes while its controller is being made: the record stays
// until the completion, which then closes the new controller and completes
// the request as handled, without touching the gone window.
TEST(PopLife, CompletionAfterTheWindowIsGone) {
  for (bool ok : {true, false}) {
    Fixture fx;
    PopWin& p = fx.request();
    const std::uint64_t id = p.id;
    EXPECT_TRUE(fx.core.onClose(10));
    fx.core.onDestroy(10);
    EXPECT_TRUE(fx.ops.log.empty());
    EXPECT_EQ(fx.core.records(), 1u);
    EXPECT_EQ(fx.core.byHandler(id), &p);
    if (ok) fx.core.onController(id, true, P(13), P(14));
    else fx.core.onController(id, false, nullptr, nullptr);
    Log want{"handled 11", "complete 12", "release 11"};
    if (ok) want.insert(want.begin(), "closectl 13 14");
    EXPECT_EQ(fx.ops.log, want) << ok;
    EXPECT_EQ(fx.core.records(), 0u);
    EXPECT_EQ(fx.core.byHandler(id), nullptr);
  }
}

TEST(PopLife, UnknownOrRepeatedCompletionOnlyClosesWhatItGives) {
  Fixture fx;
  PopWin& p = fx.live();
  fx.ops.log.clear();
  fx.core.onController(p.id, true, P(50), P(51));  // a second completion for a live popup
  fx.core.onController(999, true, P(60), P(61));
  fx.core.onController(999, false, nullptr, nullptr);
  EXPECT_EQ(fx.ops.log, (Log{"closectl 50 51", "closectl 60 61"}));
  EXPECT_EQ(fx.core.byWebView(P(14)), &p);
}

TEST(PopLife, PageCloseRequestPostsClose) {
  Fixture fx;
  fx.live();
  fx.core.onCloseRequested(P(14));
  fx.core.onCloseRequested(P(99));
  EXPECT_EQ(fx.ops.log.back(), "postclose 10");
  fx.core.onDestroy(10);
  fx.ops.log.clear();
  fx.core.onCloseRequested(P(14));
  EXPECT_TRUE(fx.ops.log.empty());
}

TEST(PopLife, TaskbarTimerAndStrayTimers) {
  Fixture fx;
  fx.live();
  fx.ops.log.clear();
  fx.core.onTimer(10, timerTaskbarButton);
  EXPECT_EQ(fx.ops.log, (Log{"killtimer 10 78", "taskbar 10"}));
  fx.ops.log.clear();
  fx.core.onTimer(10, 5);
  EXPECT_TRUE(fx.ops.log.empty());
}

// In Memotab mode the program lives for its notepads: the last one closed
// while the main window is hidden closes the main window too.
TEST(PopLife, LastNotepadRule) {
  struct Case {
    bool notepad, memotabMode, otherPopup, mainShown, closesMain;
  } cases[] = {
      {true, true, false, false, true},
      {true, true, true, false, false},   // another popup is still open
      {true, true, false, true, false},   // the main window shows
      {true, false, false, false, false}, // not in Memotab mode
      {false, true, false, false, false}, // an ordinary popup
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.ops.memotab = c.memotabMode;
    fx.ops.mainShown = c.mainShown;
    fx.live(10, c.notepad);
    if (c.otherPopup) fx.live(20, false);
    fx.core.onDestroy(10);
    bool closed = !fx.ops.log.empty() && fx.ops.log.back() == "closemain";
    EXPECT_EQ(closed, c.closesMain) << c.notepad << c.memotabMode << c.otherPopup << c.mainShown;
  }
}

TEST(PopLife, ProgramCloseFlushesEveryPopupWithAView) {
  Fixture fx;
  fx.live(10);
  fx.live(20, true);
  fx.live(30);
  fx.request(40);  // no view yet: nothing to save
  EXPECT_FALSE(fx.core.onClose(30));
  fx.ops.log.clear();
  EXPECT_TRUE(fx.core.flushAll());
  EXPECT_EQ(fx.ops.log, (Log{"flush 14", "settimer 10 77 450", "flush 24", "settimer 20 77 450"}));
  // Already flushing: a second close destroys at once.
  EXPECT_TRUE(fx.core.onClose(20));

  Fixture none;
  none.request(40);
  EXPECT_FALSE(none.core.flushAll());
  EXPECT_TRUE(none.ops.log.empty());
}


// The session may end: every page saves, but no window closes (the end may
// be cancelled); a popup already closing has run its save.
TEST(PopLife, SessionSaveFlushesAndKeepsEveryWindow) {
  Fixture fx;
  fx.live(10);
  fx.live(20, true);
  fx.live(30);
  fx.request(40);  // no view yet: nothing to save
  EXPECT_FALSE(fx.core.onClose(30));
  fx.ops.log.clear();
  EXPECT_TRUE(fx.core.saveAll());
  EXPECT_EQ(fx.ops.log, (Log{"flush 14", "flush 24"}));
  EXPECT_EQ(fx.core.windows(), 4u);
  // Still open as before: a close is the usual one, with its grace.
  EXPECT_FALSE(fx.core.onClose(10));
  EXPECT_EQ(fx.ops.log.back(), "settimer 10 77 450");

  Fixture none;
  none.request(40);
  EXPECT_FALSE(none.core.saveAll());
  EXPECT_TRUE(none.ops.log.empty());
}

}  // namespace
}  // namespace qm
