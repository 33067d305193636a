// The window picker against real windows under Windows (Wine on Xvfb). The
// enumeration tests put their windows far outside the screen, where no window
// of a test running beside this one can be; point queries need the screen and
// use topmost windows there. Prints come from the windows' own painting.
#include "capture/print/win/picker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/appstate.h"
#include "tests/capture/print/win/testwindows.h"

namespace qm {
namespace {

using namespace std::chrono;
using test::ColourWnd;
using test::onPrint;
using test::pixelAt;
using test::pumpUntil;

const COLORREF kRed = RGB(220, 30, 30), kBlue = RGB(30, 40, 230);
const test::paintPlan kPrints{kRed, onPrint::colour, kBlue};

// Our windows among the candidates, front to back.
std::vector<HWND> ours(const std::vector<HWND>& mine) {
  std::vector<HWND> out;
  for (const pickWin& c : pickWins)
    if (std::find(mine.begin(), mine.end(), c.h) != mine.end()) out.push_back(c.h);
  return out;
}

const pickWin* candidate(HWND h) {
  for (const pickWin& c : pickWins)
    if (c.h == h) return &c;
  return nullptr;
}

struct handed {
  capImg img;
  int x, y;
};

class PickerWin : public ::testing::Test {
 protected:
  void SetUp() override {
    setCaptureSink([this](const capImg& img, int x, int y) { got.push_back({img, x, y}); });
  }
  void TearDown() override {
    setCaptureSink(nullptr);
    for (floatingWnd f : {floatingWnd::bubble, floatingWnd::card, floatingWnd::snip, floatingWnd::recLabel})
      setFloatingWindow(f, nullptr);
  }
  std::vector<handed> got;
};

TEST_F(PickerWin, CandidatesFrontToBack) {
  const int X = -6000, Y = -6000;
  ColourWnd plain(X, Y, 300, 200, kPrints, "Mesa 1");
  ColourWnd thin(X, Y + 300, 59, 100, kPrints, "estreita");
  ColourWnd low(X + 100, Y + 300, 100, 39, kPrints, "baixa");
  ColourWnd toolSmall(X, Y + 500, 219, 400, kPrints, "ferramenta", "QmGrabTest", WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
  ColourWnd toolBig(X + 300, Y + 500, 220, 160, kPrints, "ferramenta grande", "QmGrabTest",
                    WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
  ColourWnd appTool(X + 600, Y + 500, 60, 40, kPrints, "app", "QmGrabTest",
                    WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW);
  ColourWnd hidden(X, Y + 1000, 300, 200, kPrints, "oculta", "QmGrabTest", WS_EX_TOPMOST, false);
  ColourWnd iconic(X + 400, Y + 1000, 300, 200, kPrints, "minimizada");
  ShowWindow(iconic.h, SW_MINIMIZE);
  ASSERT_TRUE(pumpUntil([&] { return IsIconic(iconic.h) != 0; }, 3000ms));
  ColourWnd overlay(X, Y + 1300, 300, 200, kPrints, "chat", "DiscordOverlay");
  ColourWnd clickThrough(X + 400, Y + 1300, 300, 200, kPrints, "vidro", "QmGrabTest",
                         WS_EX_TOPMOST | WS_EX_TRANSPARENT);
  ColourWnd bubble(X + 800, Y + 1300, 300, 200, kPrints, "bolha");
  setFloatingWindow(floatingWnd::bubble, bubble.h);
  ColourWnd shell(X, Y + 1600, 300, 200, kPrints, "Program Manager", "Progman");
  ColourWnd last(X + 400, Y + 1600, 300, 200, kPrints, "Mesa 2");

  pickHover = 3;
  pickEnum();
  EXPECT_EQ(pickHover, -1);
  std::vector<HWND> mine = {plain.h,  thin.h,  low.h,          toolSmall.h, toolBig.h, appTool.h,
                            hidden.h, iconic.h,  overlay.h,      clickThrough.h, bubble.h, shell.h, last.h};
  // Each window was created in front of the ones before it.
  EXPECT_EQ(ours(mine), (std::vector<HWND>{last.h, appTool.h, toolBig.h, plain.h}));
  const pickWin* c = candidate(plain.h);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Mesa 1");
  EXPECT_EQ(c->r.left, X);
  EXPECT_EQ(c->r.top, Y);
  EXPECT_EQ(c->r.right, X + 300);
  EXPECT_EQ(c->r.bottom, Y + 200);

  // The snip overlay and the REC label are looked through the same way; the
  // result card is a print target like any other window.
  setFloatingWindow(floatingWnd::bubble, nullptr);
  setFloatingWindow(floatingWnd::snip, plain.h);
  setFloatingWindow(floatingWnd::recLabel, last.h);
  setFloatingWindow(floatingWnd::card, toolBig.h);
  pickEnum();
  EXPECT_EQ(ours(mine), (std::vector<HWND>{bubble.h, appTool.h, toolBig.h}));
}

TEST_F(PickerWin, RealWindowLooksThroughOverlays) {
  const int X = 1000, Y = 300;
  struct Case {
    const char* name;
    const char* cls;
    const char* title;
    DWORD ex;
    int alpha;  // layered windows: their alpha, with LWA_ALPHA
    bool overlay;
  };
  const Case cases[] = {
      {"listed class", "SteamOverlay", "Steam", WS_EX_TOPMOST, -1, true},
      {"class naming an overlay", "MyOverlayHost", "HUD", WS_EX_TOPMOST, -1, true},
      {"no-activate tool window", "QmGrabTest", "HUD", WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, -1, true},
      {"almost invisible layer", "QmGrabTest", "véu", WS_EX_TOPMOST | WS_EX_LAYERED, 7, true},
      {"faint but visible layer", "QmGrabTest", "véu", WS_EX_TOPMOST | WS_EX_LAYERED, 8, false},
      {"an ordinary window in front", "QmGrabTest", "Notas", WS_EX_TOPMOST, -1, false},
  };
  for (const Case& k : cases) {
    got.clear();
    ColourWnd table(X, Y, 400, 300, kPrints, "Mesa 9");
    ColourWnd over(X + 50, Y + 50, 300, 200, kPrints, k.title, k.cls, k.ex);
    if (k.alpha >= 0) {
      ASSERT_TRUE(SetLayeredWindowAttributes(over.h, 0, static_cast<BYTE>(k.alpha), LWA_ALPHA));
    }
    // A window of another program can still be there (a test before this
    // one on its way out): its leaving is waited for, never overlooked.
    ASSERT_TRUE(pumpUntil([&] { return rootWindowAt(X + 100, Y + 100) == over.h; }, 30s))
        << k.name << ": in front is " << test::windowName(rootWindowAt(X + 100, Y + 100));
    EXPECT_EQ(realWindowAt(X + 100, Y + 100), k.overlay ? table.h : over.h) << k.name;
    // The window print takes the window behind an overlay.
    captureWindowAt(X + 100, Y + 100);
    ASSERT_EQ(got.size(), 1u) << k.name;
    EXPECT_EQ(got[0].img.Title, k.overlay ? "Mesa 9" : k.title) << k.name;
    EXPECT_EQ(got[0].img.W, k.overlay ? 400 : 300) << k.name;
    EXPECT_EQ(pixelAt(got[0].img, 10, 10), kBlue) << k.name;
  }
  // With no candidate behind it, the overlay itself is the window at the point.
  // Off the screen no window is found at a point at all.
  // (A window of a test running beside this one may pass behind it for a moment.)
  ColourWnd alone(X, Y, 300, 200, kPrints, "Discord", "DiscordOverlay");
  ASSERT_TRUE(pumpUntil([&] { return rootWindowAt(X + 100, Y + 100) == alone.h; }, 30s))
      << "in front is " << test::windowName(rootWindowAt(X + 100, Y + 100));
  EXPECT_TRUE(pumpUntil([&] { return realWindowAt(X + 100, Y + 100) == alone.h; }, 20s));
  EXPECT_EQ(realWindowAt(X - 5000, Y - 5000), nullptr);
}

TEST_F(PickerWin, FullScreenUntitledTopmostWindowIsAnOverlay) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_TRUE(coversMonitor(0, 0, W, H));
  EXPECT_TRUE(coversMonitor(2, 2, W - 2, H - 2));
  EXPECT_FALSE(coversMonitor(3, 0, W, H));
  EXPECT_FALSE(coversMonitor(0, 0, W, H - 3));

  struct Case {
    int inset;
    const char* title;
    bool overlay;
  };
  const Case cases[] = {{2, "", true}, {0, "  ", true}, {3, "", false}, {0, "Jogo", false}};
  for (const Case& k : cases) {
    // Never shown: it would cover the screen of tests running beside this one.
    ColourWnd w(k.inset, k.inset, W - 2 * k.inset, H - 2 * k.inset, kPrints, k.title, "QmCover", WS_EX_TOPMOST,
                false);
    scrRect r = windowRect(w.h);
    EXPECT_EQ(isOverlayWindow(w.h, r.left, r.top, r.right, r.bottom, GetWindowLongPtrW(w.h, GWL_EXSTYLE)), k.overlay)
        << k.inset << " '" << k.title << "'";
  }
  // Not topmost (nor layered): never an overlay for covering the screen.
  ColourWnd plain(0, 0, W, H, kPrints, "", "QmCover", 0, false);
  EXPECT_FALSE(isOverlayWindow(plain.h, 0, 0, W, H, GetWindowLongPtrW(plain.h, GWL_EXSTYLE)));
}

TEST_F(PickerWin, PickCaptureFromTheWindowOrTheSnapshot) {
  const int X = -6000, Y = 2000;
  ColourWnd a(X, Y, 300, 200, kPrints, "Mesa A");
  ColourWnd silent(X + 400, Y, 200, 100, {kRed, onPrint::nothing}, "Mesa muda");
  ColourWnd gone(X + 700, Y, 100, 100, kPrints, "Mesa fechada");

  // A frozen picture of the area, each pixel holding its offset from the origin.
  const int ox = X - 10, oy = Y - 20;
  capImg shot;
  shot.W = 900;
  shot.H = 200;
  for (int y = 0; y < shot.H; ++y)
    for (int x = 0; x < shot.W; ++x)
      shot.Pix.insert(shot.Pix.end(), {std::uint8_t(x % 251), std::uint8_t(y), std::uint8_t(x / 251), 255});

  pickEnum();
  auto index = [](HWND h) {
    for (size_t i = 0; i < pickWins.size(); ++i)
      if (pickWins[i].h == h) return static_cast<int>(i);
    return -1;
  };
  const int ia = index(a.h), is = index(silent.h), ig = index(gone.h);
  ASSERT_GE(ia, 0);
  ASSERT_GE(is, 0);
  ASSERT_GE(ig, 0);
  SetWindowTextW(a.h, L"título novo");  // the stored title is the one shown in the overlay

  pickCapture(ia, &shot, ox, oy);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].img.W, 300);
  EXPECT_EQ(pixelAt(got[0].img, 150, 100), kBlue);  // the window's own painting
  EXPECT_EQ(got[0].img.Title, "Mesa A");
  EXPECT_EQ(got[0].img.Mode, "janela");
  EXPECT_FALSE(got[0].img.Proc.empty());
  EXPECT_EQ(got[0].x, X + 40);
  EXPECT_EQ(got[0].y, Y + 40);

  // A window that does not paint on request is cut from the snapshot.
  pickCapture(is, &shot, ox, oy);
  ASSERT_EQ(got.size(), 2u);
  const capImg& cut = got[1].img;
  EXPECT_EQ(cut.W, 200);
  EXPECT_EQ(cut.H, 100);
  const std::uint8_t* p = &cut.Pix[0];
  EXPECT_EQ(p[0] + 251 * p[2], 410);  // x offset of the window in the snapshot
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(cut.Title, "Mesa muda");
  EXPECT_EQ(got[1].x, X + 440);

  // Without a snapshot it is not printed; nor is a window that has vanished.
  pickCapture(is, nullptr, 0, 0);
  DestroyWindow(gone.h);
  gone.h = nullptr;
  pickCapture(ig, nullptr, 0, 0);
  EXPECT_EQ(got.size(), 2u);
  pickCapture(ig, &shot, ox, oy);  // the snapshot still shows it
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].img.W, 100);
  EXPECT_EQ(got[2].img.Title, "Mesa fechada");

  pickCapture(-1, &shot, ox, oy);
  pickCapture(static_cast<int>(pickWins.size()), &shot, ox, oy);
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace qm
