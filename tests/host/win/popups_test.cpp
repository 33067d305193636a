// Popup and notepad windows for real under Windows (Wine): the main window
// and its view come up on the test loader of tests/fakes/fakewebview2.cpp,
// whose command file makes the main page (view 1) or a popup's page ask for
// new windows, navigate, close and change titles.
#include "common/hooks.h"
#include "host/win/popups.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/print/printconfig.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/utf.h"
#include "host/win/mainwindow.h"
#include "host/win/monitors.h"
#include "host/win/webview2host.h"
#include "tests/common/win/pump.h"
#include "tests/host/win/loaderchannel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::pumpUntil;

std::mutex seenMu;
std::vector<std::string> logged;
std::vector<std::string> opened;  // addresses handed to the default programs

bool ignorePost(unsigned, std::uintptr_t, std::intptr_t) { return true; }

std::vector<HWND> popupWindows() {
  std::vector<HWND> out;
  for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, kPopClass, nullptr));) out.push_back(h);
  return out;
}

std::string titleOf(HWND h) {
  wchar_t buf[512];
  int n = GetWindowTextW(h, buf, 512);
  return narrow(std::wstring_view(buf, n > 0 ? n : 0));
}

RECT rectOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

class Popups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logSetHook([](const std::string& line) {
      std::lock_guard l(seenMu);
      logged.push_back(line.substr(9, line.size() - 10));  // without the time and the line feed
    });
    setOutsideOpenerForTest([](const std::string& a) {
      std::lock_guard l(seenMu);
      opened.push_back(a);
    });
    std::string root = fs::join(::testing::TempDir(), "qm-popups");
    app().programDir = root;
    app().dataDir = fs::join(root, "dados");
    ASSERT_TRUE(fs::makeDirs(fs::join(fs::join(root, "app"), "bin")));
    ASSERT_TRUE(fs::makeDirs(app().dataDir));
    loader = fs::join(fs::join(fs::join(root, "app"), "bin"), "WebView2Loader.dll");
    ASSERT_NO_FATAL_FAILURE(test::installFakeLoader(loader));
    app().pageURL = "http://127.0.0.1:47821/Quillmark.html?t=0123456789abcdef0123456789abcdef";
    loadPrintConfig();
    commonHooks().monitors = enumMonitors;
  }
  static void TearDownTestSuite() { setOutsideOpenerForTest(nullptr); }

  // A fresh main window and environment per test, on the loader configured by cfg.
  void start(const std::string& cfg = "") {
    ASSERT_NO_FATAL_FAILURE(test::configureFakeLoader(loader, cfg));
    app().memotabMode = false;
    app().trayShown = false;
    app().quitting = false;
    app().engineMode = Engine::starting;
    main = createWindow(false);
    ASSERT_TRUE(main);
    commonHooks().postMain = ignorePost;
    webview2ResetForTest(nullptr);
    {
      std::lock_guard l(seenMu);
      logged.clear();
      opened.clear();
    }
    prepareWebView2();
    startWebView2();
    ASSERT_TRUE(pumpUntil([] { return mainWebView() != nullptr; }, 30s));
    ASSERT_TRUE(waitCalls("navigation-starting", 1, 1));  // the page itself
  }
  void SetUp() override { start(); }
  void TearDown() override {
    for (HWND h : popupWindows()) DestroyWindow(h);
    webview2ResetForTest(nullptr);
    if (IsWindow(main)) DestroyWindow(main);
    pumpUntil([] { return false; }, 30ms);
  }

  void command(const std::string& line) { test::commandLoader(loader, line); }
  std::vector<json> calls(const std::string& name = "", int view = -1) { return test::loaderCalls(loader, name, view); }
  // The last such call; an empty object when there is none.
  json last(const std::string& name, int view = -1) {
    auto all = calls(name, view);
    return all.empty() ? json::object() : all.back();
  }
  bool waitCalls(const std::string& name, size_t n, int view = -1, std::chrono::milliseconds within = 30s) {
    return pumpUntil([&] { return calls(name, view).size() >= n; }, within);
  }
  bool wasLogged(const std::string& line) {
    std::lock_guard l(seenMu);
    return std::find(logged.begin(), logged.end(), line) != logged.end();
  }
  std::vector<std::string> openedNow() {
    std::lock_guard l(seenMu);
    return opened;
  }

  // The main page asks for a window; answers the popup window made for it
  // (null when none was made) once the request was completed.
  HWND newWindow(const std::string& uri, const std::string& features = "-\t-\t-\t-", int fromView = 1,
                 bool user = true) {
    size_t before = calls("new-window-done").size();
    auto had = popupWindows();
    command("new-window\t" + std::to_string(fromView) + "\t" + (user ? "1" : "0") + "\t" + uri + "\t" + features);
    EXPECT_TRUE(waitCalls("new-window-done", before + 1)) << uri;
    for (HWND h : popupWindows())
      if (std::find(had.begin(), had.end(), h) == had.end()) return h;
    return nullptr;
  }
  std::string local(const std::string& query) { return "http://127.0.0.1:47821/Quillmark.html?" + query; }

  static inline std::string loader;
  HWND main = nullptr;
};

TEST_F(Popups, APageWindowBecomesANativeWindowWithItsOwnView) {
  const std::string uri = local("tool=mesa");
  HWND pop = newWindow(uri, "100\t80\t600\t400");
  ASSERT_TRUE(pop);
  auto done = calls("new-window-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["handled"], false);
  EXPECT_EQ(done[0]["newView"], 2);
  EXPECT_EQ(last("CreateCoreWebView2Controller")["parent"], "QuillmarkJanela");

  RECT r = rectOf(pop);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.right - r.left, 616);
  EXPECT_EQ(r.bottom - r.top, 439);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(pop, GWL_STYLE)) & 0xFFFF0000u & ~DWORD(WS_CLIPSIBLINGS), 0x12CF0000u);
  DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(pop, GWL_EXSTYLE));
  EXPECT_TRUE(ex & WS_EX_APPWINDOW);
  EXPECT_FALSE(ex & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(pop, GW_OWNER), nullptr);
  EXPECT_EQ(titleOf(pop), "Quillmark");
  MINMAXINFO mm{};
  SendMessageW(pop, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 240);
  EXPECT_EQ(mm.ptMinTrackSize.y, 200);

  // The popup's view: settings, its four handlers, then shown in the client area.
  RECT client;
  GetClientRect(pop, &client);
  std::vector<std::string> road;
  for (auto& c : calls("", 2)) {
    std::string name = c["call"];
    if (name == "put_Bounds") {
      EXPECT_EQ(c["rect"], json({client.left, client.top, client.right, client.bottom}));
    }
    if (name == "Navigate") {
      EXPECT_EQ(c["uri"], uri);
    }
    if (name.starts_with("put_Are") || (name.starts_with("put_Is") && name != "put_IsVisible"))
      EXPECT_EQ(c["value"], false) << name;
    if (name == "CreateCoreWebView2Controller" || name == "navigation-starting") continue;
    road.push_back(name);
  }
  EXPECT_EQ(road, (std::vector<std::string>{"put_IsStatusBarEnabled", "put_AreDevToolsEnabled",
                                            "put_IsPasswordAutosaveEnabled", "put_IsGeneralAutofillEnabled",
                                            "add_NewWindowRequested", "add_NavigationStarting",
                                            "add_WindowCloseRequested", "add_DocumentTitleChanged", "put_Bounds",
                                            "put_IsVisible", "MoveFocus", "Navigate"}));
  ASSERT_TRUE(waitCalls("navigation-starting", 1, 2));
  EXPECT_EQ(last("navigation-starting", 2)["cancel"], false);
  // The main view has no close or title handling of its own.
  EXPECT_TRUE(calls("add_WindowCloseRequested", 1).empty());
  EXPECT_TRUE(calls("add_DocumentTitleChanged", 1).empty());

  // The view follows the window.
  SetWindowPos(pop, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(pop, &client);
  EXPECT_EQ(last("put_Bounds", 2)["rect"], json({client.left, client.top, client.right, client.bottom}));
  SetWindowPos(pop, nullptr, 150, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_FALSE(calls("NotifyParentWindowPositionChanged", 2).empty());
}

TEST_F(Popups, GeometryOnTheVirtualScreen) {
  const int vl = GetSystemMetrics(SM_XVIRTUALSCREEN), vt = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vr = vl + GetSystemMetrics(SM_CXVIRTUALSCREEN), vb = vt + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  struct Case {
    std::string features;
    int x, y, w, h;  // -1: the system's choice
  } cases[] = {
      {"-\t-\t150\t400", -1, -1, 1196, 899},  // too narrow: the default size
      {"-\t-\t-\t-", -1, -1, 1196, 899},
      {std::to_string(vr - 60) + "\t" + std::to_string(vt + 10) + "\t500\t300", vr - 516, vt + 10, 516, 339},
      {std::to_string(vl - 400) + "\t" + std::to_string(vb - 20) + "\t500\t300", vl, vb - 339, 516, 339},
      {"10\t10\t4000000000\t4000000000", 10, 10, vr - vl, vb - vt},  // held to the virtual screen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features);
    HWND pop = newWindow(local("tool=mesa"), c.features);
    ASSERT_TRUE(pop);
    RECT r = rectOf(pop);
    if (c.x != -1) {
      EXPECT_EQ(r.left, c.x);
      EXPECT_EQ(r.top, c.y);
    }
    EXPECT_EQ(r.right - r.left, c.w);
    EXPECT_EQ(r.bottom - r.top, c.h);
    DestroyWindow(pop);
  }
}

TEST_F(Popups, AReminderIsTopmostAtTheMonitorCornerWithoutTakingTheFocus) {
  SetForegroundWindow(main);
  SetActiveWindow(main);
  ASSERT_TRUE(pumpUntil([&] { return GetActiveWindow() == main; }, 30s));
  const std::string uri = local("tool=lembrete&mon=1");
  HWND pop = newWindow(uri, "5\t5\t320\t200");
  ASSERT_TRUE(pop);
  EXPECT_TRUE(GetWindowLongPtrW(pop, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(pop));
  // Other test programs on the display may take the focus meanwhile; the
  // reminder itself never does.
  EXPECT_NE(GetActiveWindow(), pop);
  EXPECT_NE(GetForegroundWindow(), pop);
  auto want = reminderRect(uri, 320, 200);
  ASSERT_TRUE(want);
  RECT r = rectOf(pop);
  EXPECT_EQ(r.left, want->left);
  EXPECT_EQ(r.top, want->top);
  EXPECT_EQ(r.right - r.left, want->width);
  EXPECT_EQ(r.bottom - r.top, want->height);
  // Bottom-right of the first monitor's work area, 18 pixels in (scale 1 here).
  auto mons = enumMonitors();
  ASSERT_FALSE(mons.empty());
  EXPECT_EQ(r.right, mons[0].Work.right - 18);
  EXPECT_EQ(r.bottom, mons[0].Work.bottom - 18);
}

TEST_F(Popups, TheWindowTitleFollowsThePage) {
  HWND pop = newWindow(local("tool=mesa"));
  ASSERT_TRUE(pop);
  struct Case {
    std::string page, window;
  } cases[] = {
      {"Notas da mesa", "Notas da mesa"},
      {"\u2063\u2063", "Quillmark\u2063\u2063"},
      {"\u2063ab12cd\u2063 Lembrete", "\u2063ab12cd\u2063 Lembrete"},
      {"", "Quillmark"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    command("title\t2\t" + c.page);
    ASSERT_TRUE(waitCalls("title-changed", ++n));
    EXPECT_EQ(titleOf(pop), c.window) << c.page;
  }
  // A title change of the main page leaves the popups alone.
  command("title\t1\tOutra");
  ASSERT_TRUE(waitCalls("title-changed", ++n));
  EXPECT_EQ(titleOf(pop), "Quillmark");
}

TEST_F(Popups, CloseLetsThePageSaveFor450Ms) {
  for (bool byPage : {false, true}) {
    SCOPED_TRACE(byPage ? "the page asks" : "the user closes");
    HWND pop = newWindow(local("tool=notepad"));
    ASSERT_TRUE(pop);
    const int view = last("new-window-done").value("newView", -1);
    auto t0 = std::chrono::steady_clock::now();
    if (byPage) command("close-requested\t" + std::to_string(view));
    else PostMessageW(pop, WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitCalls("ExecuteScript", 1, view));
    EXPECT_EQ(calls("ExecuteScript", view)[0]["script"], kFlushScript);
    EXPECT_TRUE(IsWindow(pop));
    // The grace's length (450 ms) is the core's, pinned by its tests; counted
    // from before the close it can only look longer, and its end comes when a
    // busy machine lets it.
    ASSERT_TRUE(pumpUntil([&] { return !IsWindow(pop); }, 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 430ms);
    EXPECT_EQ(calls("Close", view).size(), 1u);
  }
  EXPECT_EQ(popups().windows(), 0u);
  EXPECT_EQ(popups().records(), 0u);
}

TEST_F(Popups, ASecondCloseDestroysAtOnce) {
  HWND pop = newWindow(local("tool=mesa"));
  ASSERT_TRUE(pop);
  SendMessageW(pop, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(pop));
  SendMessageW(pop, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(pop));
  EXPECT_EQ(calls("ExecuteScript", 2).size(), 1u);
  EXPECT_EQ(calls("Close", 2).size(), 1u);
  pumpUntil([] { return false; }, 600ms);  // the grace timer died with the window
  EXPECT_EQ(calls("Close", 2).size(), 1u);
}

// In Memotab mode (the main window hidden in the tray), closing the last
// notepad closes the main window too; here the main window goes to the tray
// again, which shows its notice.
TEST_F(Popups, TheLastNotepadClosesTheHiddenMainWindow) {
  for (bool otherOpen : {true, false}) {
    SCOPED_TRACE(otherOpen ? "another popup open" : "last notepad");
    TearDown();
    start();
    app().memotabMode = true;
    app().trayShown = true;
    ShowWindow(main, SW_HIDE);
    HWND note = newWindow(local("tool=notepad"));
    ASSERT_TRUE(note);
    HWND other = otherOpen ? newWindow(local("tool=mesa")) : nullptr;
    SendMessageW(note, WM_CLOSE, 0, 0);
    SendMessageW(note, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindow(note));
    bool noticed = pumpUntil([] { return mainCore().trayNoticeShown; }, otherOpen ? 300ms : 3s);
    EXPECT_EQ(noticed, !otherOpen);
    EXPECT_TRUE(IsWindow(main));
    if (other) EXPECT_TRUE(IsWindow(other));
  }
}

TEST_F(Popups, NavigationsStayInsideGoOutsideOrAreBlocked) {
  struct Case {
    std::string uri;
    bool user, cancel, open;
  } cases[] = {
      {"http://127.0.0.1:47821/Outra.html", true, false, false},
      {"HTTP://LOCALHOST/x", false, false, false},
      {"about:blank", false, false, false},
      {"https://127.0.0.1:9/fora", true, true, true},
      {"https://127.0.0.1:9/script", false, true, false},
      {"http://127.0.0.1:80@127.0.0.2/", true, true, true},  // a user name, not the loopback server
      {"ftp://127.0.0.1/f", true, true, false},
      {"file:///C:/x.html", true, true, false},
  };
  size_t n = calls("navigation-starting", 1).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    command("navigation-starting\t1\t" + std::string(c.user ? "1" : "0") + "\t" + c.uri);
    ASSERT_TRUE(waitCalls("navigation-starting", ++n, 1));
    ASSERT_EQ(last("navigation-starting", 1)["uri"], c.uri);
    EXPECT_EQ(last("navigation-starting", 1)["cancel"], c.cancel);
    auto o = openedNow();
    EXPECT_EQ(std::count(o.begin(), o.end(), c.uri), c.open ? 1 : 0);
    EXPECT_EQ(wasLogged("bloqueado dentro do app (aberto fora): " + c.uri), c.cancel);
  }
}

TEST_F(Popups, NewWindowsOutsideOpenInTheBrowserOrNowhere) {
  struct Case {
    std::string uri;
    bool open;
  } cases[] = {
      {"https://127.0.0.1:9/artigo", true},
      {"mailto:alguem@example.com", true},
      {"http://localhost@127.0.0.2/", true},
      {"ftp://127.0.0.1/f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    HWND pop = newWindow(c.uri, "-\t-\t-\t-", 1, false);  // also without a user gesture
    EXPECT_EQ(pop, nullptr);
    auto done = last("new-window-done");
    EXPECT_EQ(done["handled"], true);
    EXPECT_EQ(done["newView"], 0);
    auto o = openedNow();
    EXPECT_EQ(std::count(o.begin(), o.end(), c.uri), c.open ? 1 : 0);
  }
  // A popup's own page follows the same rules.
  HWND pop = newWindow(local("tool=mesa"));
  ASSERT_TRUE(pop);
  EXPECT_EQ(newWindow("https://127.0.0.1:9/de-popup", "-\t-\t-\t-", 2), nullptr);
  auto o = openedNow();
  EXPECT_EQ(std::count(o.begin(), o.end(), "https://127.0.0.1:9/de-popup"), 1);
}

// Window creation refused for the popup class (a CBT hook's veto).
HHOOK vetoHook = nullptr;
LRESULT CALLBACK vetoPopupWindow(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_CREATEWND) {
    auto* cs = reinterpret_cast<CBT_CREATEWNDW*>(l)->lpcs;
    if (!IS_INTRESOURCE(cs->lpszClass) && std::wstring_view(cs->lpszClass) == kPopClass) return 1;
  }
  return CallNextHookEx(nullptr, code, w, l);
}
bool refuseClass(const wndClassRec&) { return false; }

// A view or a window that cannot be made completes the request as handled
// (WebView2 opens nothing of its own, no unhooked window) and nothing stays.
TEST_F(Popups, AFailedViewLeavesNoWindow) {
  enum class Window { made, vetoed, noClass };
  struct Case {
    std::string cfg, line;  // line: "" when nothing is logged
    Window window = Window::made;
  } cases[] = {
      {"popupCreateController=0x80004005", "janela extra: controller hr -2147467259"},
      {"popupController=0x80070057", "janela extra: controller falhou -2147024809"},
      {"nullPopupController=1", "janela extra: controller falhou 0"},
      {"", "", Window::vetoed},
      {"", "", Window::noClass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg + " window " + std::to_string(static_cast<int>(c.window)));
    TearDown();
    start(c.cfg);
    if (c.window == Window::vetoed) {
      vetoHook = SetWindowsHookExW(WH_CBT, vetoPopupWindow, nullptr, GetCurrentThreadId());
      ASSERT_TRUE(vetoHook);
    }
    if (c.window == Window::noClass) setPopClassRegistrarForTest(refuseClass);
    HWND pop = newWindow(local("tool=mesa"));
    if (vetoHook) UnhookWindowsHookEx(std::exchange(vetoHook, nullptr));
    setPopClassRegistrarForTest(nullptr);
    auto done = last("new-window-done");
    EXPECT_EQ(done["handled"], true);
    EXPECT_EQ(done["newView"], 0);
    EXPECT_TRUE(calls("deferral-completed-twice").empty());
    EXPECT_TRUE(pop == nullptr || !IsWindow(pop));
    EXPECT_TRUE(popupWindows().empty());
    if (!c.line.empty()) {
      EXPECT_TRUE(wasLogged(c.line));
    }
    if (c.window != Window::made) {
      EXPECT_EQ(calls("CreateCoreWebView2Controller").size(), 1u);  // the main view's only
    }
    EXPECT_EQ(popups().records(), 0u);
    // A refused registration is not taken for a class: the next popup
    // registers it and gets its window.
    if (c.window == Window::noClass) {
      HWND next = newWindow(local("tool=mesa"));
      EXPECT_TRUE(next && IsWindow(next));
      EXPECT_EQ(last("new-window-done")["handled"], false);
    }
  }
}

// The user closes the window while its view is being made: the view that
// arrives later is closed, and the request is completed as handled.
HWND closeOnShow = nullptr;
LRESULT CALLBACK closeWhenShown(int code, WPARAM w, LPARAM l) {
  auto* m = reinterpret_cast<CWPSTRUCT*>(l);
  wchar_t cls[64] = {};
  if (code == HC_ACTION && m->message == WM_SHOWWINDOW && m->wParam && GetClassNameW(m->hwnd, cls, 64) &&
      std::wstring_view(cls) == kPopClass) {
    closeOnShow = m->hwnd;
    // Posted messages come before the fake's next timer tick, which brings the view.
    PostMessageW(m->hwnd, WM_CLOSE, 0, 0);
  }
  return CallNextHookEx(nullptr, code, w, l);
}

TEST_F(Popups, AViewArrivingAfterItsWindowIsGoneIsClosed) {
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, closeWhenShown, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(hook);
  closeOnShow = nullptr;
  size_t before = calls("new-window-done").size();
  command("new-window\t1\t1\t" + local("tool=mesa") + "\t-\t-\t-\t-");
  bool done = waitCalls("new-window-done", before + 1);
  UnhookWindowsHookEx(hook);
  ASSERT_TRUE(done);
  ASSERT_TRUE(closeOnShow);
  EXPECT_FALSE(IsWindow(closeOnShow));
  auto last = this->last("new-window-done");
  EXPECT_EQ(last["handled"], true);
  EXPECT_EQ(last["newView"], 0);
  EXPECT_EQ(calls("Close", 2).size(), 1u);
  EXPECT_TRUE(calls("put_IsVisible", 2).empty());
  EXPECT_TRUE(calls("deferral-completed-twice").empty());
  EXPECT_EQ(popups().records(), 0u);
}

// The program's real close: every popup and notepad saves first, and the
// windows go only after the popups' grace.
TEST_F(Popups, TheProgramsCloseLetsEveryPopupSave) {
  HWND a = newWindow(local("tool=mesa"));
  HWND b = newWindow(local("tool=notepad"));
  ASSERT_TRUE(a && b);
  auto t0 = std::chrono::steady_clock::now();
  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(calls("ExecuteScript", 2).size(), 1u);
  EXPECT_EQ(calls("ExecuteScript", 3).size(), 1u);
  EXPECT_TRUE(IsWindow(main));
  EXPECT_TRUE(calls("Close", 1).empty());
  ASSERT_TRUE(pumpUntil([&] { return !IsWindow(main); }, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 430ms);
  EXPECT_EQ(calls("Close", 1).size(), 1u);
  EXPECT_TRUE(pumpUntil([] { return popupWindows().empty(); }, 30s));
}

}  // namespace
}  // namespace qm
