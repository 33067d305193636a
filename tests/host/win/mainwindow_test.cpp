// The main window for real, in-process: a window, the server and a page
// connected to the event stream.
#include "host/win/mainwindow.h"

#include <gtest/gtest.h>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/messages.h"
#include "server/eventstream.h"
#include "server/server.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Runs the message loop until cond holds or the time is up.
template <class F>
bool pumpUntil(F cond, milliseconds within) {
  auto end = steady_clock::now() + within;
  MSG msg;
  while (steady_clock::now() < end) {
    if (cond()) return true;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return cond();
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return cond();
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = fs::join(::testing::TempDir(), "qm-mainwnd");
    ASSERT_TRUE(fs::makeDirs(dir));
    app().dataDir = dir;
    app().programDir = dir;
    ASSERT_TRUE(fs::writeFile(fs::join(dir, "janela.json"), R"({"X":30,"Y":40,"W":1000,"H":700,"Max":false})"));
    auto port = startServer(dir);
    ASSERT_TRUE(port);
    port_ = *port;
    hwnd_ = createWindow(false);
    ASSERT_TRUE(hwnd_);
  }
  static int port_;
  static HWND hwnd_;
};
int MainWindowTest::port_ = 0;
HWND MainWindowTest::hwnd_ = nullptr;

// Order matters: the last test ends the window.
TEST_F(MainWindowTest, A_OpensAsTheSplashAndLeavesItOnSplashDone) {
  wchar_t cls[64];
  GetClassNameW(hwnd_, cls, 64);
  EXPECT_STREQ(cls, L"QuillmarkWnd");
  EXPECT_EQ(FindWindowW(L"QuillmarkWnd", nullptr), hwnd_);
  RECT r;
  GetWindowRect(hwnd_, &r);
  Rect want = splashRect(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ((Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}), want);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)) & ~DWORD(WS_CLIPSIBLINGS) & 0xFFFF0000u, 0x92000000u);
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  MINMAXINFO mm{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 200);

  httplib::Client cli("127.0.0.1", port_);
  auto res = cli.Get(("/api/window/splashdone?t=" + apiServer().token()).c_str());
  ASSERT_TRUE(res);
  ASSERT_TRUE(pumpUntil([] { return !mainCore().inSplash; }, 3s));
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ((Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}), (Rect{30, 40, 1000, 700}));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)) & ~DWORD(WS_CLIPSIBLINGS) & 0xFFFF0000u, 0x12CF0000u);
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 760);
  EXPECT_EQ(mm.ptMinTrackSize.y, 520);
}

TEST_F(MainWindowTest, B_CloseHandshakeWaitsTheGraceThenEnds) {
  test::StreamReader page(port_, "/api/events?t=" + apiServer().token());
  ASSERT_TRUE(page.waitFor("event: hello\ndata: iniciando\n\n"));
  ASSERT_TRUE(test::eventually([] { return hasSubscribers(); }));
  MoveWindow(hwnd_, 50, 60, 1100, 750, TRUE);

  auto t0 = steady_clock::now();
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return page.data().find("event: close\ndata: 1\n\n") != std::string::npos; }, 3s));
  EXPECT_TRUE(mainCore().mainClosing);
  EXPECT_TRUE(mainCore().inSplash);  // shrunk while the page saves
  EXPECT_EQ(fs::readFile(fs::join(app().dataDir, "janela.json")).value_or(""),
            R"({"X":50,"Y":60,"W":1100,"H":750,"Max":false})");
  // No answer from the page: the window still stands after 4 s and is gone by 5.5 s.
  EXPECT_FALSE(pumpUntil([] { return !IsWindow(hwnd_); }, duration_cast<milliseconds>(4000ms - (steady_clock::now() - t0))));
  EXPECT_TRUE(pumpUntil([] { return !IsWindow(hwnd_); }, 1500ms));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) || !IsWindow(hwnd_));
}

}  // namespace
}  // namespace qm
