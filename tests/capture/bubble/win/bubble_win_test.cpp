// The bubble's window under Wine: styles and place, the position file, the
// animation, staying on top, the press state, the menu, the Ctrl+wheel.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "capture/bubble/win/bubble.h"
#include "capture/print/printconfig.h"
#include "capture/print/win/links.h"
#include "capture/recorder/win/recoverlay.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/monitors.h"
#include "common/random.h"
#include "common/utf.h"
#include "tests/common/win/pump.h"

namespace qm {
namespace {

// EnumDisplayMonitors calls this once per monitor. The LPARAM carries the address of the caller's
// vector, and returning TRUE keeps the enumeration going to the next monitor.
BOOL CALLBACK addMonitor(HMONITOR m, HDC, LPRECT, LPARAM p) {
  MONITORINFO mi{};
  // GetMonitorInfoW fails unless the caller has filled in the structure's size first.
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(m, &mi);
  monInfo info;
  info.h = reinterpret_cast<std::uintptr_t>(m);
  info.Mon = {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
  info.Work = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
  info.Primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
  reinterpret_cast<std::vector<monInfo>*>(p)->push_back(info);
  return TRUE;
}
// The enumeration finishes before EnumDisplayMonitors returns, so handing the callback the address
// of a local vector is sound. SetUp installs this function as the monitors hook.
std::vector<monInfo> testMonitors() {
  std::vector<monInfo> list;
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

// The code under test keeps its state in globals (app(), commonHooks(), bubState()), so the
// fixture sets them before each test and gives each one a randomly named directory of its own.
// Neither the position file nor the configuration of one test reaches the next.
class Bubble : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::join(::testing::TempDir(), "bubble-" + randomHex(6));
    // setConfig writes into "data", so the folder has to exist before it is called below.
    ASSERT_TRUE(fs::makeDirs(fs::join(dir, "data")));
    app().dataDir = dir;
    app().programDir = dir;
    app().mainWnd = 0;
    commonHooks().monitors = testMonitors;
    setConfig("{}");
    bubState() = bubbleState{};
  }
  // The window goes first, while the state and the monitors hook are still in place. Only then are
  // both put back.
  void TearDown() override {
    bubbleDestroy();
    bubState() = bubbleState{};
    commonHooks().monitors = nullptr;
  }
  // Writes the file and loads it, but does not touch the window. A test that wants the bubble
  // shown or hidden accordingly calls bubbleSync afterwards.
  void setConfig(const std::string& json) {
    ASSERT_TRUE(fs::writeFile(fs::join(dir, "data/print-config.json"), json));
    loadPrintConfig();
  }
  // A missing file and an empty one both read as "", which is how a test checks that nothing was
  // stored.
  std::string posFile() { return fs::readFile(fs::join(dir, "icone-flutuante.json")).value_or(""); }
  // SendMessageW runs the window procedure before it returns, so a tick takes effect at once, with
  // no message loop and no waiting for the real timer.
  void tick(UINT_PTR id) { SendMessageW(bubbleWindow(), WM_TIMER, id, 0); }
  std::string dir;
};

TEST_F(Bubble, StylesPlaceAndTheAttentionFan) {
  bubbleSync();
  HWND w = bubbleWindow();
  ASSERT_TRUE(w);
  // The whole style words are compared, so an extra bit fails the test just as a missing one does.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)), 0x08080088u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), 0x94000000u);
  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  EXPECT_EQ(std::wstring(cls), L"QuillmarkBubble");
  // No file, no main window: the primary screen's centre, 206 square at 96 DPI.
  const int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
  const int S = bubState().S, W = bubState().W;
  EXPECT_EQ(W, bubWinSizeOf(S));
  RECT r{};
  GetWindowRect(w, &r);
  // The window is centred on the point: with W = 206 its left edge lies 103 pixels left of cx.
  EXPECT_EQ(r.left, cx - W / 2);
  EXPECT_EQ(r.top, cy - W / 2);
  EXPECT_EQ(r.right - r.left, W);
  EXPECT_TRUE(bubState().open) << "a default place opens the fan for attention";
  bubbleStatus();
  EXPECT_TRUE(bubbleStatus().exists);
  EXPECT_TRUE(bubbleStatus().visible);
  // The status reports the centre of the bubble, not the window's left edge. The position file's
  // CX and CY follow the same rule.
  EXPECT_EQ(bubbleStatus().x, cx);
  EXPECT_EQ(posFile(), "") << "creating stores nothing";

  // A stored place on screen is taken as it is, without attention.
  bubbleDestroy();
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":70})"));
  // With the state cleared as well, the size and place checked below can only come from the file.
  bubState() = bubbleState{};
  bubbleSync();
  GetWindowRect(bubbleWindow(), &r);
  // The stored S is not used raw: it goes through the clamp for the current DPI.
  EXPECT_EQ(bubState().S, bubClampS(70, bubState().dpi));
  EXPECT_EQ(r.left, 300 - bubState().W / 2);
  EXPECT_FALSE(bubState().open);
  // Hidden by the configuration: the window goes.
  setConfig(R"({"noBubble":true})");
  // The same call that creates the window also removes it when the configuration says so.
  bubbleSync();
  EXPECT_FALSE(bubbleWindow());
  EXPECT_TRUE(bubbleStatus().off);
}

TEST_F(Bubble, OpensInFiveTicksAndClosesInFour) {
  // A stored place keeps the fan closed at creation, so the opening is counted from its start.
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":58})"));
  bubbleSync();
  ASSERT_TRUE(bubbleWindow());
  bubSetOpen(true);
  // No messages are pumped here, so only the ticks sent by hand move the animation. The cap of 20
  // turns an animation that never ends into a failed count instead of a hang.
  int ticks = 0;
  while (bubState().anim < 1 && ticks < 20) tick(timerBubAnim), ++ticks;
  EXPECT_EQ(ticks, 5);
  bubSetOpen(false);
  ticks = 0;
  while (bubState().anim > 0 && ticks < 20) tick(timerBubAnim), ++ticks;
  EXPECT_EQ(ticks, 4);
}

// Walks up the z-order from b and looks for a on the way, so the answer is true only when a is
// nearer the top. A window is not above itself.
bool above(HWND a, HWND b) {
  for (HWND h = GetWindow(b, GW_HWNDPREV); h; h = GetWindow(h, GW_HWNDPREV))
    if (h == a) return true;
  return false;
}

TEST_F(Bubble, RaisedOverALaterTopmostWindowWithin400ms) {
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":58})"));
  bubbleSync();
  ASSERT_TRUE(bubbleWindow());
  HWND later = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"depois", WS_POPUP | WS_VISIBLE, 200,
                               150, 300, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(later);
  // The precondition: the newcomer really covers the bubble, so the change seen below is a raise
  // and not the starting order.
  ASSERT_TRUE(above(later, bubbleWindow()));
  auto t0 = std::chrono::steady_clock::now();
  // The raise comes from a window timer, which fires only while messages are pumped. The wait runs
  // well past the limit checked below, so a late raise is reported with its measured time.
  EXPECT_TRUE(test::pumpUntil([&] { return above(bubbleWindow(), later); }, std::chrono::milliseconds(1500)));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LE(ms, 400 + 250) << "the 400 ms timer, with a margin for a loaded machine";
  // While a popup menu is tracked, no raise.
  SetWindowPos(later, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  popupMenuOpen() = true;
  // The condition is never true, so this pumps for the full 600 ms, longer than one 400 ms period.
  // At least one tick has had its chance to raise the bubble.
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_TRUE(above(later, bubbleWindow()));
  // The flag outlives the test, and left set it would hold back the raise in later ones.
  popupMenuOpen() = false;
  DestroyWindow(later);
}

// The raise keeps the REC overlay with the bubble: the bubble, then the
// label, then each frame bar, so that the last raised is the top one.
TEST_F(Bubble, TheRaiseTakesTheRecOverlayAlong) {
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":58})"));
  bubbleSync();
  ASSERT_TRUE(bubbleWindow());
  // For an area the overlay has the label and four bars, for a whole monitor the label alone. The
  // order list thus holds six windows in the first round and two in the second.
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole monitor" : "area");
    recShowOverlay(100, 100, 400, 300, whole);
    const auto& rec = recOverlay();
    // Index 4 is the label, and indices 0 to 3 are the frame bars.
    ASSERT_TRUE(rec[4]);
    std::vector<HWND> order = {bubbleWindow(), rec[4]};  // bottom to top, as raised
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rec[i] != nullptr, !whole) << "bar " << i;
      if (rec[i]) order.push_back(rec[i]);
    }
    HWND later = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"depois", WS_POPUP | WS_VISIBLE, 50,
                                 50, 600, 500, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(later);
    // Everything starts out covered, so each window has to be moved by the raise to pass.
    for (HWND h : order) ASSERT_TRUE(above(later, h));
    // Called directly instead of through the timer, which keeps the check free of timing.
    bubRaise();
    for (HWND h : order) EXPECT_TRUE(above(h, later));
    // Comparing neighbours is enough to prove the whole order, as z-order is transitive.
    for (size_t i = 1; i < order.size(); ++i) EXPECT_TRUE(above(order[i], order[i - 1])) << "window " << i;
    DestroyWindow(later);
    recHideOverlay();
  }
}

TEST_F(Bubble, ThePressEndsWithTheCaptureAndANewWindowStartsClean) {
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":58})"));
  bubbleSync();
  HWND w = bubbleWindow();
  ASSERT_TRUE(w);
  // Mouse messages carry client coordinates. Half the window's width is the centre both across and
  // down, since the window is square.
  const int c = bubState().W / 2;
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c, c));
  ASSERT_TRUE(bubState().pressed);
  EXPECT_EQ(GetCapture(), w);
  HWND other = CreateWindowExW(0, L"STATIC", L"outra", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Windows tells the old capture window of the loss within this call, so the press state can be
  // checked on the next line without pumping.
  SetCapture(other);  // the capture goes elsewhere mid-press
  EXPECT_FALSE(bubState().pressed);
  ReleaseCapture();
  DestroyWindow(other);
  // The centre's action is "rec" here, which reaches the recorder 120 ms later.
  setConfig(R"({"bubble":{"click":"rec"}})");
  int recs = 0;
  links().recHotkey = [&recs] { ++recs; };
  // Pumps for 300 ms, well beyond the 120 ms delay, so an action started by mistake would be
  // counted by now.
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(recs, 0) << "the lost press ran nothing";
  // A release that was never pressed here (a press on another window) runs nothing.
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(c, c));
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(recs, 0);
  // A whole click does, once.
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c, c));
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(c, c));
  EXPECT_TRUE(test::pumpUntil([&] { return recs == 1; }, std::chrono::seconds(2)));
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(c, c));
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(recs, 1) << "a second release does not replay the press";
  // The lambda holds a reference to the local recs, so it must not stay installed once the test
  // returns.
  links().recHotkey = nullptr;

  // Stale flags are planted by hand, as if the window had gone in the middle of a drag. Creating
  // the next window has to clear them.
  bubState().tracking = bubState().pressed = bubState().dragging = true;
  bubbleDestroy();
  bubbleCreate();
  EXPECT_FALSE(bubState().tracking);
  EXPECT_FALSE(bubState().pressed);
  EXPECT_FALSE(bubState().dragging);
}

TEST_F(Bubble, TheCaptureFlagBeforeAnyCreationKeepsTheFile) {
  // The configuration hides the bubble; the page asks for the capture flag.
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":90})"));
  setConfig(R"({"noBubble":true})");
  bubbleSync();
  EXPECT_FALSE(bubbleWindow());
  // No window was ever created, so the state has not taken its values from the file. Storing the
  // flag must still keep CX, CY and S as they were and change only Cap, from 0 to 1.
  bubSetShowCap(true);
  EXPECT_EQ(posFile(), R"({"CX":300,"CY":250,"Cap":1,"S":90})");
  EXPECT_TRUE(bubbleStatus().showCap);
}

TEST_F(Bubble, CtrlWheelResizesAndStores) {
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "icone-flutuante.json"), R"({"CX":300,"CY":250,"Cap":0,"S":58})"));
  bubbleSync();
  HWND w = bubbleWindow();
  ASSERT_TRUE(w);
  const int dpi = bubState().dpi, s0 = bubState().S;
  // The low word of wParam holds the key flags and the high word the wheel delta: 0 here means no
  // Ctrl.
  SendMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(bubState().S, s0) << "a plain wheel does nothing";
  SendMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, 120), 0);
  // The expected size comes from bubWheelSize itself, so this checks that the message reaches it
  // and that the window follows, not the size of a step.
  const int s1 = bubWheelSize(s0, 120, dpi);
  EXPECT_EQ(bubState().S, s1);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, bubWinSizeOf(s1));
  // Here the whole wParam is the signed delta, with no key flags, and the resize happens without
  // MK_CONTROL.
  SendMessageW(w, 0x8000 + 30, static_cast<WPARAM>(-120), 0);  // from the mouse hook
  EXPECT_EQ(bubState().S, bubWheelSize(s1, -120, dpi));
  EXPECT_NE(posFile().find("\"S\":" + std::to_string(bubState().S)), std::string::npos);
  EXPECT_TRUE(bubbleUnder(300, 250));
  // The point lies two pixels inside the window's corner, so testing the window's rectangle alone
  // would wrongly accept it.
  EXPECT_FALSE(bubbleUnder(300 + bubState().W / 2 - 2, 250 + bubState().W / 2 - 2)) << "a corner is not the bubble";
}

TEST_F(Bubble, TheMenuInProcess) {
  printConfig cfg = printConfigDefaults();
  cfg.hotRecord = "Ctrl+Alt+R";
  // The menu is built from its arguments alone, with no bubble window. The 65 seconds show up as
  // "1:05" in the first item, with the record hotkey after the tab.
  HMENU m = buildBubbleMenu(cfg, true, 65, true);
  ASSERT_TRUE(m);
  ASSERT_EQ(GetMenuItemCount(m), 18);
  wchar_t buf[128] = {};
  GetMenuStringW(m, 0, buf, 128, MF_BYPOSITION);
  EXPECT_EQ(narrow(buf), "Parar gravação (1:05)\tCtrl+Alt+R");
  EXPECT_TRUE(GetMenuState(m, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(m, 40, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_FALSE(GetMenuState(m, 38, MF_BYCOMMAND) & MF_CHECKED);
  GetMenuStringW(m, 37, buf, 128, MF_BYCOMMAND);
  EXPECT_EQ(narrow(buf), "Esconder este ícone (até reabrir o Quillmark)");
  // A menu that is not attached to a window is not freed along with one, so the test has to
  // destroy it.
  DestroyMenu(m);
}

}  // namespace
}  // namespace qm
