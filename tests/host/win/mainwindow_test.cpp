// The main window for real, in-process under Windows (Wine): a window, the
// server, and a page connected to the event stream. Each test makes a fresh
// main window; the program makes one per run.
#include "host/routes.h"
#include "host/win/mainwindow.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "capture/print/printconfig.h"
#include "common/appstate.h"
#include "common/events.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "server/server.h"
#include "tests/common/win/pump.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using test::pumpUntil;

Rect rectOf(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

DWORD styleOf(HWND h) {
  return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)) & ~DWORD(WS_CLIPSIBLINGS) & 0xFFFF0000u;
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = fs::join(::testing::TempDir(), "qm-mainwnd");
    ASSERT_TRUE(fs::makeDirs(dir));
    app().dataDir = dir;
    app().programDir = dir;
    loadPrintConfig();  // as start-up does before the window exists: no file, the defaults
    auto port = startServer(dir, registerRoutes);
    ASSERT_TRUE(port);
    port_ = *port;
  }
  void SetUp() override {
    app().trayShown = false;
    app().quitting = false;
    app().engineMode = Engine::starting;
    ASSERT_TRUE(fs::writeFile(fs::join(app().dataDir, "janela.json"), R"({"X":30,"Y":40,"W":1000,"H":700})"));
    beforeCreate = steady_clock::now();  // the splash timer starts after this
    hwnd = createWindow(false);
    afterCreate = steady_clock::now();  // and before this
    ASSERT_TRUE(hwnd);
  }
  void TearDown() override {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    pumpUntil([] { return false; }, 50ms);
  }
  std::string get(const std::string& path) {
    httplib::Client cli("127.0.0.1", port_);
    auto r = cli.Get((path + "?t=" + apiServer().token()).c_str());
    return r ? r->body : "";
  }
  std::unique_ptr<test::StreamReader> connectPage() {
    auto page = std::make_unique<test::StreamReader>(port_, "/api/events?t=" + apiServer().token());
    EXPECT_TRUE(page->waitFor("event: hello\n"));
    EXPECT_TRUE(test::eventually([] { return hasSubscribers(); }));
    return page;
  }
  bool gone() const { return !IsWindow(hwnd); }
  // Only the page's answer (or a second close) may end the close now: the
  // grace's own timer is taken away.
  void withoutTheGrace() { KillTimer(hwnd, timerCloseGrace); }

  static int port_;
  HWND hwnd = nullptr;
  steady_clock::time_point beforeCreate, afterCreate;
};
int MainWindowTest::port_ = 0;

TEST_F(MainWindowTest, OpensAsTheSplashAndLeavesItOnSplashDone) {
  wchar_t cls[64];
  GetClassNameW(hwnd, cls, 64);
  EXPECT_STREQ(cls, L"QuillmarkWnd");
  EXPECT_EQ(rectOf(hwnd), splashRect(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_EQ(styleOf(hwnd), 0x92000000u);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  MINMAXINFO mm{};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 200);
  EXPECT_EQ(mm.ptMinTrackSize.y, 150);

  KillTimer(hwnd, timerSplash);  // only the page's word may end the splash now
  EXPECT_EQ(get("/api/window/splashdone"), "{\"ok\":true}\n");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  EXPECT_EQ(rectOf(hwnd), (Rect{30, 40, 1000, 700}));
  EXPECT_EQ(styleOf(hwnd), 0x12CF0000u);
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 760);
  EXPECT_EQ(mm.ptMinTrackSize.y, 520);
}

// The lower bound counts from before the window was made and the upper one
// from after, so a slow start can make neither fail; a stall of the busy
// machine after the timer's 9 s gets 6 s.
TEST_F(MainWindowTest, SplashTimerLeavesAfterNineSeconds) {
  EXPECT_FALSE(pumpUntil([] { return !mainCore().inSplash; },
                         duration_cast<milliseconds>(8500ms - (steady_clock::now() - beforeCreate))));
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  EXPECT_GE(steady_clock::now() - beforeCreate, 8900ms);
  EXPECT_LT(steady_clock::now() - afterCreate, milliseconds(kSplashMs) + 6s);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(rectOf(hwnd), (Rect{30, 40, 1000, 700}));
}

TEST_F(MainWindowTest, CloseWaitsTheGraceWhenThePageIsSilent) {
  auto page = connectPage();
  get("/api/window/splashdone");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  MoveWindow(hwnd, 50, 60, 1100, 750, TRUE);
  Rect moved = rectOf(hwnd);

  auto t0 = steady_clock::now();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page->data().find("event: close\ndata: 1\n\n") != std::string::npos; }, 30s));
  EXPECT_TRUE(mainCore().mainClosing);
  EXPECT_TRUE(mainCore().inSplash);  // shrunk while the page saves
  EXPECT_EQ(fs::readFile(fs::join(app().dataDir, "janela.json")).value_or(""),
            encodeWinState({moved.x, moved.y, moved.w, moved.h, false}));
  EXPECT_EQ(moved.x, 50);
  // The grace (4.5 s, pinned by the core's tests) runs from the close, after
  // t0: nothing may end it sooner; its end comes when the busy machine lets it.
  EXPECT_FALSE(pumpUntil([&] { return gone(); }, duration_cast<milliseconds>(4000ms - (steady_clock::now() - t0))));
  EXPECT_TRUE(pumpUntil([&] { return gone(); }, 30s));
}

// "At once" is told by what ends the window, not by a clock: with the grace's
// timer taken away, only the page's answer or the second close can.
TEST_F(MainWindowTest, CloseOkEndsAtOnceAndSoDoesASecondClose) {
  auto page = connectPage();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page->data().find("event: close") != std::string::npos; }, 30s));
  withoutTheGrace();
  EXPECT_EQ(get("/api/closeok"), "{\"ok\":true}\n");
  ASSERT_TRUE(pumpUntil([&] { return gone(); }, 30s));
  page->close();

  TearDown();
  SetUp();
  auto page2 = connectPage();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page2->data().find("event: close") != std::string::npos; }, 30s));
  withoutTheGrace();
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(gone()) << "the second close ends the window while it is handled";
}

TEST_F(MainWindowTest, CloseWithoutPageIsImmediate) {
  ASSERT_TRUE(test::eventually([] { return !hasSubscribers(); }, 30s));
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(gone()) << "with no page the close ends the window while it is handled";
}

TEST_F(MainWindowTest, ToTrayPlaysTheGoodbyeAndHides) {
  app().trayShown = true;
  auto page = connectPage();
  get("/api/window/splashdone");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  auto t0 = steady_clock::now();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page->data().find("event: bye\ndata: 1\n\n") != std::string::npos; }, 30s));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(styleOf(hwnd), 0x92000000u);  // the splash shape, shown
  ASSERT_TRUE(pumpUntil([&] { return page->data().find("event: byedone\ndata: 1\n\n") != std::string::npos; }, 30s));
  // The goodbye's length (1.9 s) is the core's, pinned by its tests; from
  // before the close it can only look longer.
  EXPECT_GE(steady_clock::now() - t0, 1700ms);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(mainCore().inSplash);  // normal shape again, hidden
  EXPECT_FALSE(gone());
  EXPECT_TRUE(mainCore().trayNoticeShown);

  // Hidden in the tray: a close does nothing visible, and the quit choice really closes.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  pumpUntil([] { return false; }, 300ms);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(page->data().find("event: close"), std::string::npos);
  app().quitting = true;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page->data().find("event: close") != std::string::npos; }, 30s));
  EXPECT_FALSE(IsWindowVisible(hwnd));  // a hidden window does not flash the splash
  get("/api/closeok");
  EXPECT_TRUE(pumpUntil([&] { return gone(); }, 30s));
}


// Log-off and shutdown: Windows sends the query, then the end, each as a
// message that must be answered. The page's "/api/closeok" reaches the
// window over HTTP while the end is being handled.
TEST_F(MainWindowTest, SessionEndWaitsForThePageThenCloses) {
  auto page = connectPage();
  get("/api/window/splashdone");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  MoveWindow(hwnd, 70, 80, 1050, 720, TRUE);
  ASSERT_TRUE(fs::remove(fs::join(app().dataDir, "janela.json")));
  std::thread answer([&] {
    if (page->waitFor("event: close\ndata: 1\n\n", 20s)) get("/api/closeok");
  });
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  auto t0 = steady_clock::now();
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  auto took = steady_clock::now() - t0;
  answer.join();
  EXPECT_LT(took, milliseconds(kSessionEndMs));  // the answer ended the wait
  EXPECT_EQ(fs::readFile(fs::join(app().dataDir, "janela.json")).value_or(""),
            encodeWinState({70, 80, 1050, 720, false}));
  EXPECT_TRUE(IsWindow(hwnd));  // answered first, then closed
  EXPECT_TRUE(pumpUntil([&] { return gone(); }, 30s));
  EXPECT_EQ(page->data().find("event: bye"), std::string::npos);
}

TEST_F(MainWindowTest, SessionEndGivesASilentPageItsTimeAndNoMore) {
  auto page = connectPage();
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
  ASSERT_TRUE(page->waitFor("event: close\ndata: 1\n\n", 30s));
  auto t0 = steady_clock::now();
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
  auto took = steady_clock::now() - t0;
  EXPECT_GE(took, milliseconds(kSessionEndMs - 100));
  EXPECT_LT(took, 5000ms);  // what Windows gives a process
  EXPECT_TRUE(pumpUntil([&] { return gone(); }, 30s));
}

TEST_F(MainWindowTest, SessionEndCancelledCarriesOn) {
  auto page = connectPage();
  get("/api/window/splashdone");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  Rect before = rectOf(hwnd);
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
  ASSERT_TRUE(page->waitFor("event: close\ndata: 1\n\n", 30s));
  EXPECT_EQ(get("/api/closeok"), "{\"ok\":true}\n");  // the page saved for the end that is then cancelled
  pumpUntil([] { return false; }, 300ms);
  auto t0 = steady_clock::now();
  SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(kSessionEndMs));  // it never waits the end's time
  pumpUntil([] { return false; }, 500ms);
  EXPECT_FALSE(gone());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(rectOf(hwnd), before);
  EXPECT_FALSE(mainCore().mainClosing);
  std::string seen = page->data();
  size_t closeAt = seen.find("event: close");
  EXPECT_EQ(seen.find("event:", closeAt + 1), std::string::npos) << seen;  // nothing sent after it
  // A close afterwards is the usual one.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page->data().rfind("event: close") != closeAt; }, 30s));
  get("/api/closeok");
  EXPECT_TRUE(pumpUntil([&] { return gone(); }, 30s));
}

// The end is cancelled before the page has answered its "close"; the answer
// then comes, and the program the user kept carries on, saying why in its
// log. A close afterwards ends it as usual.
TEST_F(MainWindowTest, SessionEndCancelledBeforeThePageAnswers) {
  struct Logged {
    std::mutex mu;
    std::string text;
    Logged() {
      logSetHook([this](const std::string& l) {
        std::lock_guard g(mu);
        text += l;
      });
    }
    ~Logged() { logSetHook(nullptr); }
    bool has(const std::string& part) {
      std::lock_guard g(mu);
      return text.find(part) != std::string::npos;
    }
  } logged;
  const std::string lateAnswer = "fim de sessão: resposta da página depois do cancelamento; o programa continua";
  auto page = connectPage();
  get("/api/window/splashdone");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  ASSERT_TRUE(page->waitFor("event: close\ndata: 1\n\n", 30s));
  SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(logged.has("fim de sessão: cancelado"));
  EXPECT_EQ(get("/api/closeok"), "{\"ok\":true}\n");  // the page has saved, late
  ASSERT_TRUE(pumpUntil([&] { return logged.has(lateAnswer) || gone(); }, 30s));
  EXPECT_FALSE(gone());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(mainCore().mainClosing);
  // A close afterwards is the usual one.
  size_t closeAt = page->data().find("event: close");
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page->data().rfind("event: close") != closeAt; }, 30s));
  withoutTheGrace();
  get("/api/closeok");
  EXPECT_TRUE(pumpUntil([&] { return gone(); }, 30s));
}

// Every moment the main window was made visible, seen from inside its thread.
HWND watched = nullptr;
int shownTimes = 0;
LRESULT CALLBACK seeShow(int code, WPARAM w, LPARAM l) {
  auto* m = reinterpret_cast<CWPSTRUCT*>(l);
  if (code == HC_ACTION && m->hwnd == watched) {
    if (m->message == WM_SHOWWINDOW && m->wParam) ++shownTimes;
    if (m->message == WM_WINDOWPOSCHANGING && (reinterpret_cast<WINDOWPOS*>(m->lParam)->flags & SWP_SHOWWINDOW))
      ++shownTimes;
  }
  return CallNextHookEx(nullptr, code, w, l);
}

// Closed to the tray while maximised, the window is hidden and still
// maximised; the real close later (the tray's quit with a page connected)
// takes the splash shape without ever showing it, and keeps "Max".
TEST_F(MainWindowTest, AHiddenMaximisedWindowClosesWithoutShowing) {
  app().trayShown = true;
  get("/api/window/splashdone");
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 30s));
  ShowWindow(hwnd, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(hwnd));
  ASSERT_TRUE(test::eventually([] { return !hasSubscribers(); }, 30s));
  SendMessageW(hwnd, WM_CLOSE, 0, 0);  // no page: hidden at once
  ASSERT_FALSE(IsWindowVisible(hwnd));
  ASSERT_TRUE(IsZoomed(hwnd));

  auto page = connectPage();
  watched = hwnd;
  shownTimes = 0;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, seeShow, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(hook);
  app().quitting = true;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  bool closeSeen =
      pumpUntil([&] { return page->data().find("event: close\ndata: 1\n\n") != std::string::npos; }, 30s);
  EXPECT_TRUE(mainCore().inSplash);
  EXPECT_FALSE(IsZoomed(hwnd));
  get("/api/closeok");
  bool ended = pumpUntil([&] { return gone(); }, 30s);
  UnhookWindowsHookEx(hook);
  ASSERT_TRUE(closeSeen);
  ASSERT_TRUE(ended);
  EXPECT_EQ(shownTimes, 0);
  std::string state = fs::readFile(fs::join(app().dataDir, "janela.json")).value_or("");
  EXPECT_NE(state.find("\"Max\":true"), std::string::npos) << state;
}

}  // namespace
}  // namespace qm
