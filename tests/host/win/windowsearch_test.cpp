// Monitors and the window routes against real windows and monitors, in
// process under Windows (Wine on Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "capture/print/win/printwnd.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "common/utf.h"
#include "common/win/toplevel.h"
#include "host/routes.h"
#include "host/win/monitors.h"
#include "host/win/taskbar.h"
#include "host/win/windowsearch.h"
#include "host/windowroutes.h"
#include "server/server.h"
#include "tests/common/win/pump.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono;

using test::pumpUntil;

// A plain top-level test window.
struct TestWnd {
  // Stays null when creation fails, which is why the destructor tests it first.
  HWND h = nullptr;
  TestWnd(const std::string& title, bool visible) {
    // The window class is registered once per process, at the first construction: a second
    // RegisterClassW with the same name would fail.
    static const ATOM cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"QmTestWnd";
      return RegisterClassW(&wc);
    }();
    (void)cls;
    // With no parent and no WS_CHILD the window is top-level. Its messages go to the thread that
    // created it, so that thread must pump while another one acts on the window.
    h = CreateWindowExW(0, L"QmTestWnd", wide(title).c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 50,
                        50, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  // DestroyWindow works only on the thread that created the window, so a TestWnd must go out of
  // scope where it was made.
  ~TestWnd() {
    if (h) DestroyWindow(h);
  }
  bool topmost() const { return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }
};

TEST(MonitorsWin, ListAndReminderFollowTheScreen) {
  std::vector<monInfo> list = enumMonitors();
  ASSERT_FALSE(list.empty());
  int primaries = 0;
  for (const monInfo& m : list) {
    // Adds 0 or 1 per monitor, so the sum counts the primaries.
    primaries += m.Primary;
    EXPECT_TRUE(m.Name.starts_with("\\\\.\\")) << m.Name;
    EXPECT_GT(m.Scale, 0.0);
    EXPECT_NE(m.h, 0u);
  }
  EXPECT_EQ(primaries, 1);
  const monInfo* p = nullptr;
  for (const monInfo& m : list)
    if (m.Primary) p = &m;
  ASSERT_TRUE(p);
  // Windows puts the primary monitor's top left corner at the origin, so its right and bottom
  // edges equal the screen width and height.
  EXPECT_EQ(p->Mon.left, 0);
  EXPECT_EQ(p->Mon.top, 0);
  EXPECT_EQ(p->Mon.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(p->Mon.bottom, GetSystemMetrics(SM_CYSCREEN));
  Json answer = monitorsJson(list);
  ASSERT_EQ(answer.size(), list.size());
  // The answer numbers monitors from 1 while the list starts at 0: mon=1 in the address below
  // means list[0].
  EXPECT_EQ(answer[0]["i"], 1);
  EXPECT_FALSE(answer[0]["name"].get<std::string>().starts_with("\\"));

  commonHooks().monitors = enumMonitors;
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  auto r = reminderRect("http://127.0.0.1:1/lembrete.html?mon=1", 320, 200);
  ASSERT_TRUE(r);
  const monInfo& first = list[0];
  const double s = first.Scale;
  // Each term is scaled and cut to an integer by itself. At scale 1.25 the width is 400 + 20 = 420
  // and the height 250 + 48 = 298.
  EXPECT_EQ(r->width, int(320 * s) + int(16 * s));
  EXPECT_EQ(r->height, int(200 * s) + int(39 * s));
  // The reminder sits in the bottom right corner of the work area, 18 scaled pixels from both
  // edges. At scale 1, with a work area ending at x = 1920, left is 1920 - 336 - 18 = 1566.
  EXPECT_EQ(r->left, first.Work.right - r->width - int(18 * s));
  EXPECT_EQ(r->top, first.Work.bottom - r->height - int(18 * s));
  // SPI_GETWORKAREA describes the primary monitor alone, so it can be compared only when the first
  // entry is that one.
  if (first.Primary) EXPECT_EQ(first.Work.bottom, work.bottom);
  commonHooks().monitors = nullptr;
}

TEST(WindowSearchWin, VisibleMarkedWindowsInZOrder) {
  TestWnd a("Lembrete [qm-marca-a] um", true);
  TestWnd hidden("Lembrete [qm-marca-h]", false);
  ASSERT_TRUE(a.h && hidden.h);
  EXPECT_EQ(findMarkedWindow("qm-marca-a"), a.h);
  EXPECT_EQ(findMarkedWindow("QM-MARCA-A"), nullptr);  // exact case
  EXPECT_EQ(findMarkedWindow("qm-marca-h"), nullptr);  // hidden
  EXPECT_EQ(windowTitle(a.h), "Lembrete [qm-marca-a] um");

  TestWnd b("outro [qm-marca-a]", true);
  // The flags make the zero position and size ignored, so only the Z-order changes. Both windows
  // now carry the mark and the upper one must win.
  SetWindowPos(b.h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(findMarkedWindow("qm-marca-a"), b.h);
  // Raising the older window flips the answer, which rules out a choice by age or a remembered
  // result.
  SetWindowPos(a.h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(findMarkedWindow("qm-marca-a"), a.h);
}

class WindowRoutesWin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = test::bindAnyPort(server, ".");
    ASSERT_TRUE(port);
    registerRoutes(server);
    server.serve();
    port_ = *port;
    installWindowOps();
  }
  // The operations are global and outlive the fixture, so they are emptied for the next test.
  void TearDown() override { setWindowOps({}); }
  // Posts on a task of its own while this thread keeps its windows answering.
  std::string post(const std::string& path, const std::string& body) {
    // The route changes a window owned by the test thread, and Windows sends that thread messages
    // for it. If this thread blocked in the request, both sides would wait for each other.
    auto f = std::async(std::launch::async, [=, this] {
      httplib::Client cli("127.0.0.1", port_);
      cli.set_read_timeout(std::chrono::seconds(10));
      auto r = cli.Post((path + "?t=" + server.token()).c_str(), body, "application/json");
      return r ? std::to_string(r->status) + " " + r->body : std::string("no answer");
    });
    pumpUntil([&] { return f.wait_for(0ms) == std::future_status::ready; }, 8000ms);
    return f.get();
  }
  ApiServer server;
  int port_ = 0;
};

TEST_F(WindowRoutesWin, TopmostOnAndOff) {
  TestWnd w("nota [qm-fixar-1]", true);
  ASSERT_FALSE(w.topmost());
  EXPECT_EQ(post("/api/window/topmost", R"({"Mark":"qm-fixar-1","On":true})"), "200 {\"ok\":true}\n");
  EXPECT_TRUE(w.topmost());
  EXPECT_EQ(post("/api/window/topmost", R"({"Mark":"qm-fixar-1","On":false})"), "200 {\"ok\":true}\n");
  EXPECT_FALSE(w.topmost());
  // Switching off a window that is already off still answers ok.
  EXPECT_EQ(post("/api/window/topmost", R"({"Mark":"qm-fixar-1","On":false})"), "200 {\"ok\":true}\n");
  EXPECT_FALSE(w.topmost());
}

TEST_F(WindowRoutesWin, FrontFindsATitleThatGainsTheMarkLater) {
  // Static, so the hook's lambda reaches it without a capture; atomic, because the hook is called
  // while the test thread is busy pumping.
  static std::atomic<std::uintptr_t> postedWnd{0};
  commonHooks().postMain = [](unsigned msg, std::uintptr_t w, std::intptr_t) {
    if (msg == msgFrontWindow) postedWnd = w;
    return true;
  };
  postedWnd = 0;
  TestWnd w("nota sem marca", true);
  auto f = std::async(std::launch::async, [this] {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(std::chrono::seconds(10));
    auto r = cli.Post(("/api/window/front?t=" + server.token()).c_str(), R"({"Mark":"qm-depois-1s"})",
                      "application/json");
    return r ? r->body : std::string("no answer");
  });
  // The predicate is never true, so this just pumps for a full second while the search goes on
  // without a match.
  pumpUntil([] { return false; }, 1000ms);
  SetWindowTextW(w.h, L"nota [qm-depois-1s]");
  pumpUntil([&] { return f.wait_for(0ms) == std::future_status::ready; }, 5000ms);
  EXPECT_EQ(f.get(), "{\"ok\":true}\n");
  EXPECT_EQ(postedWnd.load(), reinterpret_cast<std::uintptr_t>(w.h));
  commonHooks().postMain = nullptr;
}

TEST(FrontWindowMessage, StaleHandleIgnoredLiveWindowRaised) {
  // Keeps the handle value after the inner scope has destroyed its window.
  HWND gone;
  {
    TestWnd w("vai sumir", true);
    gone = w.h;
  }
  ASSERT_FALSE(IsWindow(gone));
  Handled h = printWndProc(nullptr, msgFrontWindow, reinterpret_cast<WPARAM>(gone), 0);
  // A dead handle still counts as handled: the message is consumed and nothing is raised.
  EXPECT_TRUE(h.handled);

  TestWnd live("minimizada", true);
  // Starting both topmost and minimized lets the last checks show that the window was restored and
  // that the topmost style was taken off again.
  SetWindowPos(live.h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(live.h, SW_MINIMIZE);
  pumpUntil([&] { return IsIconic(live.h) != 0; }, 2000ms);
  h = printWndProc(nullptr, msgFrontWindow, reinterpret_cast<WPARAM>(live.h), 0);
  EXPECT_TRUE(h.handled);
  pumpUntil([&] { return !IsIconic(live.h); }, 2000ms);
  EXPECT_FALSE(IsIconic(live.h));
  EXPECT_TRUE(IsWindowVisible(live.h));
  EXPECT_FALSE(live.topmost());  // raised through topmost and straight back
}

}  // namespace
}  // namespace qm
