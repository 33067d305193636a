// The snip overlay under Windows (Wine): the frozen screen, drags and clicks
// sent to its window as the mouse would, and what reaches the after-capture
// step (caught here through the capture sink).
#include "capture/snip/win/snipoverlay.h"

#include <gtest/gtest.h>

#include "capture/print/saveprint.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/picker.h"
#include "common/appstate.h"
#include "tests/capture/print/win/testwindows.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::ColourWnd;
using test::pixelsOtherThan;

// One capture as the sink received it, with the screen point handed over beside it. The image is
// copied, as the sink gets only a reference.
struct Got {
  capImg img;
  int x, y;
};

// Opens the real overlay window and catches its two results, a capture or a recording request, in
// got and recorded. Each finished drag or click closes the overlay, so a test calls
// startSnipMode() again before the next one.
class SnipOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    setCaptureSink([this](const capImg& img, int x, int y) { got.push_back({img, x, y}); });
    setSnipRecordSink([this](int x, int y, int w, int h, bool area) { recorded.push_back({x, y, w, h, area}); });
    // The overlay's top-left corner on the screen, which need not be (0, 0). With a screen that
    // begins at x = -1920, screen x 100 is 2020 in the window.
    vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  }
  void TearDown() override {
    // Closes an overlay that a failed assertion left open, while the sinks are still set. They are
    // cleared next because they point to this fixture, which is about to go.
    endSnip();
    setCaptureSink(nullptr);
    setSnipRecordSink(nullptr);
    app().mainWnd = 0;
    drawUntil() = 0;
  }
  // Mouse messages in the overlay's window coordinates.
  static LPARAM at(int x, int y) { return MAKELPARAM(x, y); }
  // Takes screen coordinates. SendMessageW returns only after the window has handled the message,
  // so the result can be checked right after the call, without a message loop. Equal start and end
  // points make a click.
  void drag(int x0, int y0, int x1, int y1) {
    HWND w = snipWindow();
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(x0 - vx, y0 - vy));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, at((x0 + x1) / 2 - vx, (y0 + y1) / 2 - vy));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, at(x1 - vx, y1 - vy));
    SendMessageW(w, WM_LBUTTONUP, 0, at(x1 - vx, y1 - vy));
  }

  struct Rec {
    int x, y, w, h;
    bool area;
  };
  std::vector<Got> got;
  std::vector<Rec> recorded;
  int vx = 0, vy = 0;
};

TEST_F(SnipOverlay, OpensOnceAndEscCancelsEverything) {
  // A deadline one minute ahead, so that Esc has something to clear.
  drawUntil() = unixMillis() + 60'000;
  startSnipMode(false);
  ASSERT_TRUE(snipActive());
  HWND w = snipWindow();
  ASSERT_TRUE(IsWindow(w));
  wchar_t cls[64], title[64];
  GetClassNameW(w, cls, 64);
  GetWindowTextW(w, title, 64);
  EXPECT_STREQ(cls, L"QuillmarkSnip");
  EXPECT_STREQ(title, L"Quillmark Print");
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  RECT r;
  GetWindowRect(w, &r);
  // The window has to cover all monitors, not just the primary one, or part of the screen could
  // not be selected.
  EXPECT_EQ(r.left, vx);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));

  startSnipMode(false);
  EXPECT_EQ(snipWindow(), w) << "a second open does nothing";

  SendMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(snipActive());
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(drawUntil().load(), 0) << "Esc ends a pending drawing deadline";
  EXPECT_TRUE(got.empty());

  startSnipMode(false);
  ASSERT_TRUE(snipActive()) << "opens again after a cancel";
  SendMessageW(snipWindow(), WM_RBUTTONDOWN, MK_RBUTTON, at(10, 10));
  EXPECT_FALSE(snipActive()) << "a right press cancels too";
}

TEST_F(SnipOverlay, DragCutsARegionOfTheFrozenScreen) {
  ColourWnd table(300, 200, 400, 300, {RGB(20, 160, 60)}, "Mesa 7 - NLH 0.50/1");
  // The overlay works on a snapshot taken when it opens, so the window must be visible before
  // startSnipMode().
  ASSERT_TRUE(test::screenShows(450, 350, RGB(20, 160, 60)));
  startSnipMode(false);
  ASSERT_TRUE(snipActive());
  // Right to left, bottom to top: the same region.
  drag(600, 450, 350, 250);
  EXPECT_FALSE(snipActive());
  ASSERT_EQ(got.size(), 1u);
  const capImg& img = got[0].img;
  EXPECT_EQ(img.Mode, "recorte");
  // The drag spans x 350 to 600 and y 250 to 450, hence 250 x 200. This lies wholly inside the
  // window at 300 to 700 and 200 to 500, so every pixel must have its colour and its share of the
  // region is 1.0.
  EXPECT_EQ(img.W, 250);
  EXPECT_EQ(img.H, 200);
  EXPECT_EQ(pixelsOtherThan(img, RGB(20, 160, 60)), 0u) << "bright pixels of the snapshot, not the dimmed copy";
  EXPECT_EQ(img.Title, "Mesa 7 - NLH 0.50/1") << "the window fills the region";
  ASSERT_FALSE(img.Titles.empty());
  EXPECT_EQ(img.Titles[0].t, "Mesa 7 - NLH 0.50/1");
  EXPECT_DOUBLE_EQ(img.Titles[0].s, 1.0);
  EXPECT_EQ(got[0].x, 600) << "the menu opens at the region's bottom-right corner";
  EXPECT_EQ(got[0].y, 450);
}

TEST_F(SnipOverlay, ClickPrintsTheWindowButNeverTheMainWindowOrTheDesktop) {
  ColourWnd table(300, 200, 400, 300, {RGB(200, 120, 20)}, "Mesa 3");
  ColourWnd mainLike(900, 200, 300, 300, {RGB(40, 40, 200)}, "Quillmark");
  ASSERT_TRUE(test::screenShows(450, 350, RGB(200, 120, 20)));
  ASSERT_TRUE(test::screenShows(1000, 300, RGB(40, 40, 200)));
  // The main window is recognised by this handle, so it must be set before the overlay opens.
  app().mainWnd = reinterpret_cast<std::uintptr_t>(mainLike.h);

  startSnipMode(false);
  drag(1000, 300, 1003, 304);  // 3 x 4: a click
  EXPECT_FALSE(snipActive());
  EXPECT_TRUE(got.empty()) << "a click on the program's own main window saves nothing";

  startSnipMode(false);
  drag(1700, 1000, 1700, 1000);  // nothing there but the desktop
  EXPECT_TRUE(got.empty()) << "a click on the desktop saves nothing";

  startSnipMode(false);
  drag(450, 350, 455, 355);  // 5 x 5 is still a click
  // Exactly one capture after three clicks also confirms that the first two added nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].img.Mode, "janela");
  EXPECT_EQ(got[0].img.Title, "Mesa 3");
  // A click takes the whole window, 400 x 300, however small the mouse movement was.
  EXPECT_EQ(got[0].img.W, 400);
  EXPECT_EQ(got[0].img.H, 300);
}

TEST_F(SnipOverlay, RecordModeOutlinesNothingAndHandsOverTheArea) {
  ColourWnd table(300, 200, 400, 300, {RGB(90, 20, 120)}, "Mesa 9");
  ASSERT_TRUE(test::screenShows(450, 350, RGB(90, 20, 120)));
  startSnipMode(true);
  ASSERT_TRUE(snipActive());
  // The point lies over the table window, which the ordinary mode would outline.
  SendMessageW(snipWindow(), WM_MOUSEMOVE, 0, at(450 - vx, 350 - vy));
  EXPECT_EQ(pickHover, -1) << "no window is outlined in record mode";
  drag(450, 350, 452, 351);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].area) << "a click records the monitor under it";
  // A click passes on its point, from which the monitor can be found; the size is left unchecked
  // here.
  EXPECT_EQ(recorded[0].x, 450);
  EXPECT_EQ(recorded[0].y, 350);

  startSnipMode(true);
  drag(100, 100, 740, 460);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_TRUE(recorded[1].area);
  // 740 - 100 = 640 and 460 - 100 = 360.
  EXPECT_EQ(std::tie(recorded[1].x, recorded[1].y, recorded[1].w, recorded[1].h), std::make_tuple(100, 100, 640, 360));
  EXPECT_TRUE(got.empty()) << "record mode prints nothing";
}

TEST_F(SnipOverlay, HoverOutlinesTheCandidateUnderTheMouse) {
  ColourWnd table(300, 200, 400, 300, {RGB(10, 90, 200)}, "Mesa 4");
  ASSERT_TRUE(test::screenShows(450, 350, RGB(10, 90, 200)));
  startSnipMode(false);
  // The index is looked up, not fixed, because other windows on the desktop can be in the list
  // too.
  int i = pickAt(450, 350);
  ASSERT_GE(i, 0);
  SendMessageW(snipWindow(), WM_MOUSEMOVE, 0, at(450 - vx, 350 - vy));
  EXPECT_EQ(pickHover, i);
  // Leaving the window must clear the outline, not keep the last one.
  SendMessageW(snipWindow(), WM_MOUSEMOVE, 0, at(1700 - vx, 1000 - vy));
  EXPECT_EQ(pickHover, -1);
  SendMessageW(snipWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
}

}  // namespace
}  // namespace qm
