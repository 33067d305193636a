// The result card's window under Windows (Wine), its view made by the test
// loader of tests/fakes/fakewebview2.cpp from the environment the main view
// created.
#include "capture/snip/hooks.h"
#include "common/hooks.h"
#include "host/win/snipcard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

#include "capture/print/printconfig.h"
#include "capture/print/printpng.h"
#include "capture/print/printqueue.h"
#include "capture/print/saveprint.h"
#include "capture/print/win/aftercapture.h"
#include "capture/snip/snipcard.h"
#include "capture/win/defaultlinks.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "host/win/mainwindow.h"
#include "host/win/webview2host.h"
#include "server/server.h"
#include "tests/common/win/pump.h"
#include "tests/host/win/loaderchannel.h"

namespace qm {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::pumpUntil;

// Guards `logged`, which the log hook appends to while the tests search and clear it; a line may
// be logged from a thread other than the test's.
std::mutex seenMu;
std::vector<std::string> logged;

class SnipCardWindow : public ::testing::Test {
 protected:
  // The hook is set once for the whole suite and uses only the two globals above, so it does not
  // depend on the life of a fixture object.
  static void SetUpTestSuite() {
    logSetHook([](const std::string& line) {
      std::lock_guard l(seenMu);
      // Drops the nine characters of the time and the final line feed: "12:34:56 ok\n" has 12
      // characters, so two are taken from position 9, giving "ok".
      logged.push_back(line.substr(9, line.size() - 10));
    });
  }
  // A notebook of its own per test, so that each loader configuration is a
  // library of its own.
  void start(const std::string& cfg) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    app().programDir = fs::join(fs::join(::testing::TempDir(), "qm-cartao"), info->name());
    app().dataDir = fs::join(app().programDir, "dados");
    // An earlier test leaves another mode behind. Without this reset the wait for Engine::webview2
    // below could succeed before this test's view exists.
    app().engineMode = Engine::starting;
    app().pageURL = "http://127.0.0.1:47821/Quillmark.html?t=0123456789abcdef0123456789abcdef";
    std::string bin = fs::join(fs::join(app().programDir, "app"), "bin");
    ASSERT_TRUE(fs::makeDirs(bin));
    ASSERT_TRUE(fs::makeDirs(app().dataDir));
    loader = fs::join(bin, "WebView2Loader.dll");
    // A failed ASSERT inside a helper only leaves that helper; the wrapper makes start() stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(test::installFakeLoader(loader));
    ASSERT_NO_FATAL_FAILURE(test::configureFakeLoader(loader, cfg));
    (void)fs::remove(queuePath());
    loadPrintConfig();
    snipReset();
    {
      std::lock_guard l(seenMu);
      logged.clear();
    }
    // Posted messages are accepted and dropped, so nothing starts the view or shows the card by
    // itself: start() calls startWebView2() and the tests call snipCardShow() directly.
    commonHooks().postMain = [](unsigned, std::uintptr_t, std::intptr_t) { return true; };
    installCaptureLinks();  // as the program's start does: the save reaches the card through them
    // The fallback does nothing here, so a view that fails to start is noticed when the wait for
    // the mode below runs out.
    webview2ResetForTest([] {});
    mainWnd = createWindow(false);
    ASSERT_TRUE(mainWnd);
    prepareWebView2();
    startWebView2();
    ASSERT_TRUE(pumpUntil([] { return app().engineMode.load() == Engine::webview2; }, 5s));
    installSnipCard();
  }
  // Takes things down in reverse: the card goes before the main view, whose environment its own
  // view came from, and the main window goes last. This also runs when an assertion stopped
  // start() halfway, hence the IsWindow check.
  void TearDown() override {
    snipCardResetForTest();
    webview2ResetForTest(nullptr);
    if (IsWindow(mainWnd)) DestroyWindow(mainWnd);
    commonHooks().postMain = nullptr;
    captureHooks().card = {};
    // The condition is never true, so this pumps for the full 30 ms and delivers leftover messages
    // before the next test starts.
    pumpUntil([] { return false; }, 30ms);
  }
  // Without a view number the calls are not narrowed to one view, so controller creations for the
  // main view and the card are counted together.
  std::vector<json> calls(const std::string& name, int view = -1) { return test::loaderCalls(loader, name, view); }
  bool wasLogged(const std::string& line) {
    std::lock_guard l(seenMu);
    return std::find(logged.begin(), logged.end(), line) != logged.end();
  }
  void put(const std::string& id) {
    printRec r;
    r.id = id;
    ASSERT_TRUE(snipPut(r));
  }
  // Works out where the card belongs from the monitor under the cursor and the size saved in the
  // data folder. It has to be called again after a resize, because the saved size changes the
  // answer.
  RECT expectedRect() {
    POINT pt{};
    GetCursorPos(&pt);
    // The structure's size has to be filled in first, or GetMonitorInfoW refuses the call.
    MONITORINFO mi{sizeof mi};
    GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi);
    monInfo m;
    m.Mon = {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
    m.Work = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
    auto [w, h] = snipLoadSize(app().dataDir);
    cardRect r = snipPlacement(m, w, h);
    // Turns position and size into edges: x 100 with width 520 gives a right edge of 620.
    return {r.x, r.y, r.x + r.w, r.y + r.h};
  }

  HWND mainWnd = nullptr;
  std::string loader;
};

void expectRect(HWND h, const RECT& want) {
  RECT got{};
  GetWindowRect(h, &got);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.bottom, want.bottom);
}

// Follows one card window through show, close, resize, second show, copy and move. The steps build
// on each other: the size set midway is still expected at the end.
TEST_F(SnipCardWindow, ShowsTheNewestPrintBottomRightAndHidesOnClose) {
  start("");
  put("pr1");
  snipCardShow();
  HWND card = snipCardWindow();
  ASSERT_TRUE(card);
  ASSERT_TRUE(pumpUntil([&] { return !calls("Navigate", 2).empty(); }, 5s)) << "the card's view is view 2";

  wchar_t cls[64];
  GetClassNameW(card, cls, 64);
  EXPECT_STREQ(cls, L"QuillmarkSnipCard");
  wchar_t title[64];
  GetWindowTextW(card, title, 64);
  EXPECT_STREQ(title, L"Quillmark Print");
  LONG_PTR ex = GetWindowLongPtrW(card, GWL_EXSTYLE);
  // Only the bits asked about are compared, so other styles on the window do not matter.
  EXPECT_EQ(ex & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
            WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  LONG_PTR style = GetWindowLongPtrW(card, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CLIPCHILDREN | WS_THICKFRAME), WS_POPUP | WS_CLIPCHILDREN | WS_THICKFRAME);
  EXPECT_TRUE(IsWindowVisible(card));
  EXPECT_NE(GetForegroundWindow(), card) << "shown without taking the focus";
  expectRect(card, expectedRect());

  // Entry 0 is the main view's controller, made in start(); entry 1 is the card's.
  auto created = calls("CreateCoreWebView2Controller");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1]["parent"], "QuillmarkSnipCard");
  for (const char* setting : {"put_IsStatusBarEnabled", "put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled",
                              "put_IsPasswordAutosaveEnabled", "put_IsGeneralAutofillEnabled"}) {
    auto set = calls(setting, 2);
    ASSERT_EQ(set.size(), 1u) << setting;
    EXPECT_EQ(set[0]["value"], false) << setting;
  }
  EXPECT_EQ(calls("put_IsVisible", 2).at(0)["value"], true);
  EXPECT_FALSE(calls("add_NavigationStarting", 2).empty()) << "the card's view follows the program's navigation rules";
  EXPECT_EQ(calls("Navigate", 2)[0]["uri"], snipURL(apiServer().port(), apiServer().token()));
  // The check above relies on snipURL() for its expected value, so the print's id is looked for
  // separately.
  EXPECT_NE(calls("Navigate", 2)[0]["uri"].get<std::string>().find("&id=pr1"), std::string::npos);

  MINMAXINFO mm{};
  SendMessageW(card, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 340);
  EXPECT_EQ(mm.ptMinTrackSize.y, 300);

  // Closing hides the card and blanks its page; the window stays.
  SendMessageW(card, WM_CLOSE, 0, 0);
  // The default handling of WM_CLOSE would destroy the window, so its survival shows that the card
  // handles the message itself.
  EXPECT_TRUE(IsWindow(card));
  EXPECT_FALSE(IsWindowVisible(card));
  EXPECT_EQ(calls("Navigate", 2).back()["uri"], "about:blank");

  // A resize is remembered and used at the next show, with the newest print.
  SetWindowPos(card, nullptr, 0, 0, 520, 410, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // SetWindowPos does not enter the sizing loop that ends with this message, so it is sent by hand
  // to have the size saved.
  SendMessageW(card, WM_EXITSIZEMOVE, 0, 0);
  // A missing file reads as "?" and fails the comparison instead of ending the test.
  EXPECT_EQ(fs::readFile(snipSizePath(app().dataDir)).value_or("?"), "{\"w\":520,\"h\":410}");
  put("pr2");
  snipCardShow();
  EXPECT_EQ(snipCardWindow(), card) << "one card window for the whole run";
  EXPECT_TRUE(IsWindowVisible(card));
  RECT want = expectedRect();
  EXPECT_EQ(want.right - want.left, 520);
  expectRect(card, want);
  EXPECT_NE(calls("Navigate", 2).back()["uri"].get<std::string>().find("&id=pr2"), std::string::npos);
  EXPECT_EQ(calls("CreateCoreWebView2Controller").size(), 2u) << "the view is kept";

  // "copy" puts the print file on the clipboard as a bitmap.
  capImg img;
  img.W = 2;
  img.H = 1;
  // Two pixels of four bytes each, the fourth being 255 in both.
  img.Pix = {0, 0, 255, 255, 0, 255, 0, 255};
  auto png = writePrintPNG(img, localNow());
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(captureHooks().card.copyPNG(png->full));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle stays the clipboard's property: it is locked and unlocked here, never freed.
  HANDLE dib = GetClipboardData(CF_DIB);
  ASSERT_TRUE(dib);
  auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
  EXPECT_EQ(bi->biWidth, 2);
  // A bitmap stored top-down has a negative height, so the sign is ignored.
  EXPECT_EQ(std::abs(bi->biHeight), 1);
  GlobalUnlock(dib);
  CloseClipboard();
  EXPECT_FALSE(captureHooks().card.copyPNG(png->full + ".sumiu")) << "a missing file is an error";

  // The routes move the real window without changing its size.
  ASSERT_TRUE(captureHooks().card.exists());
  captureHooks().card.moveTo(100, 120);
  // The size is still 520 by 410 from the resize: 100 + 520 = 620 and 120 + 410 = 530.
  expectRect(card, {100, 120, 620, 530});
}

TEST_F(SnipCardWindow, ADrawArmedPrintGoesToTheCard) {
  start("");
  static std::atomic<int> shows{0};
  // A static keeps its value when the test is repeated in one process.
  shows = 0;
  // Has to follow start(), which installs its own hook. The message is counted but not delivered,
  // so the test shows the card itself further down.
  commonHooks().postMain = [](unsigned msg, std::uintptr_t, std::intptr_t) {
    if (msg == msgSnipCardShow) ++shows;
    return true;
  };
  armDraw();
  capImg img;
  img.W = 64;
  img.H = 32;
  img.Pix.assign(64 * 32 * 4, 0);
  // The buffer holds 64 * 32 * 4 = 8192 bytes; each step of four sets one pixel to the same opaque
  // colour.
  for (size_t i = 0; i < img.Pix.size(); i += 4) img.Pix[i + 1] = 200, img.Pix[i + 3] = 255;
  img.Mode = "janela";
  img.Title = "Mesa 5";
  afterCapture(img, 100, 100);
  ASSERT_TRUE(pumpUntil([] { return shows.load() == 1; }, 10s)) << "the save hands the print to the card";
  EXPECT_EQ(drawUntil().load(), 0) << "the drawing deadline is used up";
  auto queued = readPending();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(queued[0].contains("draw")) << "queued with draw false";
  // The id is made during the save, so it is read back from the queue and then looked for in the
  // card's records and address.
  std::string id = queued[0]["id"];
  ASSERT_TRUE(snipFind(id));
  snipCardShow();
  ASSERT_TRUE(pumpUntil([&] { return !calls("Navigate", 2).empty(); }, 5s));
  EXPECT_NE(calls("Navigate", 2).back()["uri"].get<std::string>().find("&id=" + id), std::string::npos);
  EXPECT_TRUE(IsWindowVisible(snipCardWindow()));
}

TEST_F(SnipCardWindow, WithoutAViewTheCardStaysHiddenAndTriesAgain) {
  // Only the card's controller fails with this setting: start() still waits for the main view to
  // come up.
  start("popupController=0x80004005\n");
  put("pr1");
  snipCardShow();
  HWND card = snipCardWindow();
  ASSERT_TRUE(card);
  // The failure has to arrive first; before it, a hidden card would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return wasLogged("cartão do print: controller falhou"); }, 5s));
  EXPECT_FALSE(IsWindowVisible(card)) << "an empty frame is never shown";
  snipCardShow();
  // Three requests: the main view's, the card's failed one and the new attempt.
  ASSERT_TRUE(pumpUntil([&] { return calls("CreateCoreWebView2Controller").size() == 3; }, 5s))
      << "the next show asks for a view again";
  // Gives the second failure time to arrive before the card is checked again.
  pumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(IsWindowVisible(card));
}

TEST_F(SnipCardWindow, NothingOutsideTheWebViewMode) {
  start("");
  // The main view is already running, so the mode alone is what keeps the card from being made.
  app().engineMode = Engine::edge;
  put("pr1");
  snipCardShow();
  EXPECT_FALSE(snipCardWindow());
  EXPECT_FALSE(snipCardAvailable());
}

}  // namespace
}  // namespace qm
