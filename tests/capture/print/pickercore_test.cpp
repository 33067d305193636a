/*
 * Checks the rules that decide which windows can be picked, using plain facts instead of real
 * windows. One group of cases covers full-screen detection and overlay recognition, another the
 * visibility, size and class conditions a candidate must meet. The last fixes which edges belong
 * to a rectangle. Most tables pair a value that just passes with one that just fails, so a shifted
 * limit shows up by name or by coordinates.
 */
#include "capture/print/pickercore.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// The tolerance only concerns edges that fall short of the monitor. Reaching past it is fine, as
// with -8 and 1928, while a right edge of 1917 leaves 3 pixels open and fails.
TEST(PickerRules, CoversMonitorWithTwoPixelsOfTolerance) {
  const scrRect mon{0, 0, 1920, 1080};
  struct Case {
    scrRect r;
    bool covers;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, true},    {{2, 2, 1918, 1078}, true},   {{-8, -8, 1928, 1088}, true},
      {{3, 0, 1920, 1080}, false},   {{0, 3, 1920, 1080}, false},  {{0, 0, 1917, 1080}, false},
      {{0, 0, 1920, 1077}, false},   {{100, 100, 800, 600}, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(coversMonitor(k.r, mon), k.covers) << k.r.left << "," << k.r.top << "," << k.r.right << "," << k.r.bottom;
  // A second monitor to the right, with its own origin.
  EXPECT_TRUE(coversMonitor({1922, -2, 3200, 1024}, {1920, 0, 3200, 1024}));
  // 1923 is 3 pixels inside this monitor's left edge of 1920, so distances are taken from the
  // monitor's own rectangle.
  EXPECT_FALSE(coversMonitor({1923, 0, 3200, 1024}, {1920, 0, 3200, 1024}));
}

// One matching rule is enough to make an overlay. Listed classes match as whole names in any case,
// while "overlay" and "gamebar" match anywhere in the class. The full-screen rule needs a blank
// title plus the topmost or layered style. The alpha rule needs the layered style, the alpha flag
// and a value below 8.
TEST(PickerRules, OverlayTable) {
  struct Case {
    const char* name;
    const char* cls;
    const char* title;
    std::uint32_t ex;
    bool covers;
    std::optional<layeredAttrs> layered;
    bool overlay;
  };
  const std::optional<layeredAttrs> none;
  const Case cases[] = {
      {"plain window", "Mesa", "Mesa 1", 0, false, none, false},
      {"click-through", "Mesa", "Mesa 1", exTransparent, false, none, true},
      {"no-activate tool window", "X", "t", exNoActivate | exToolWindow, false, none, true},
      {"no-activate alone", "X", "t", exNoActivate, false, none, false},
      {"tool window alone", "X", "t", exToolWindow, false, none, false},
      {"listed class in other capitals", "discordoverlay", "Discord", 0, false, none, true},
      {"listed class", "Windows.UI.Composition.DesktopWindowContentBridge", "", 0, false, none, true},
      {"listed class, last entry", "XAMLEXPLORERHOSTISLANDWINDOW", "", 0, false, none, true},
      {"class containing overlay", "MyOverLayHost", "t", 0, false, none, true},
      {"class containing gamebar", "xGAMEBARx", "t", 0, false, none, true},
      {"class near a listed one", "RTSS2", "t", 0, false, none, false},
      {"topmost untitled full screen", "Cover", "", exTopmost, true, none, true},
      {"layered blank-titled full screen", "Cover", "   ", exLayered, true, none, true},
      {"topmost titled full screen", "Cover", "Mesa", exTopmost, true, none, false},
      {"topmost untitled, not full screen", "Cover", "", exTopmost, false, none, false},
      {"untitled full screen, neither topmost nor layered", "Cover", "", 0, true, none, false},
      {"layer with alpha 7", "Fade", "t", exLayered, false, layeredAttrs{lwaAlpha, 7}, true},
      {"layer with alpha 8", "Fade", "t", exLayered, false, layeredAttrs{lwaAlpha, 8}, false},
      {"alpha 0 without the alpha flag", "Fade", "t", exLayered, false, layeredAttrs{1, 0}, false},
      {"alpha 0 but not layered", "Fade", "t", 0, false, layeredAttrs{lwaAlpha, 0}, false},
      {"layered attributes unavailable", "Fade", "t", exLayered, false, none, false},
  };
  for (const Case& k : cases) {
    // The two queries are passed as callables that capture the row by reference, so these facts
    // must not outlive the loop pass.
    overlayFacts f{k.cls, k.title, k.ex, [&] { return k.covers; }, [&] { return k.layered; }};
    EXPECT_EQ(isOverlayFacts(f), k.overlay) << k.name;
  }
  // Without the optional queries (missing platform functions) the rules that need them are left out.
  EXPECT_FALSE(isOverlayFacts({"Cover", "", exTopmost | exLayered, nullptr, nullptr}));
  // Adding or removing a listed class means updating this count.
  EXPECT_EQ(overlayClasses().size(), 17u);
}

TEST(PickerRules, CandidateTable) {
  struct Case {
    const char* name;
    candidateFacts f;
    bool candidate;
  };
  // Builds a visible window from a size, so each row states only what differs. Fields not set here
  // keep their defaults, and the plain window row passes only if those defaults do not exclude it.
  auto win = [](int w, int h, std::uint32_t ex = 0, const char* cls = "Mesa") {
    candidateFacts f;
    f.visible = true;
    f.cls = cls;
    f.frame = {100, 100, 100 + w, 100 + h};
    f.exStyle = ex;
    return f;
  };
  // Takes the facts by value and flips one flag through a member pointer, so a row differs from an
  // accepted window in that flag alone.
  auto with = [](candidateFacts f, bool candidateFacts::*flag, bool v) {
    f.*flag = v;
    return f;
  };
  // The general minimum is 60 x 40. A tool window needs 220 x 160 unless it also has the
  // app-window style, which brings back the smaller limit. The rows for excluded classes all meet
  // the general minimum, so the class name alone decides them.
  const Case cases[] = {
      {"a plain window", win(800, 600), true},
      {"smallest size", win(60, 40), true},
      {"59 wide", win(59, 400), false},
      {"39 high", win(400, 39), false},
      {"tool window 219 x 400", win(219, 400, exToolWindow), false},
      {"tool window 220 x 159", win(220, 159, exToolWindow), false},
      {"tool window 220 x 160", win(220, 160, exToolWindow), true},
      {"app-window tool window 60 x 40", win(60, 40, exToolWindow | exAppWindow), true},
      {"hidden", with(win(800, 600), &candidateFacts::visible, false), false},
      {"minimised", with(win(800, 600), &candidateFacts::iconic, true), false},
      {"cloaked", with(win(800, 600), &candidateFacts::cloaked, true), false},
      {"own floating window", with(win(800, 600), &candidateFacts::ownFloating, true), false},
      {"desktop", win(1920, 1080, 0, "Progman"), false},
      {"desktop worker", win(1920, 1080, 0, "WorkerW"), false},
      {"taskbar", win(1920, 40, 0, "Shell_TrayWnd"), false},
      {"second taskbar", win(1920, 40, 0, "Shell_SecondaryTrayWnd"), false},
      {"REC frame bar", win(1920, 60, 0, "QuillmarkRecFrame"), false},
      {"class compared exactly", win(800, 600, 0, "progman"), true},
  };
  for (const Case& k : cases) EXPECT_EQ(passesCandidateRules(k.f), k.candidate) << k.name;
}

// With right and bottom excluded, this rectangle holds x from 100 to 199, exactly right minus left
// pixels, and two rectangles that share an edge never both claim a point.
TEST(PickerRules, RectangleContainsLeftAndTopButNotRightAndBottom) {
  const scrRect r{100, 100, 200, 200};
  EXPECT_TRUE(r.contains(100, 100));
  EXPECT_TRUE(r.contains(199, 199));
  EXPECT_FALSE(r.contains(200, 150));
  EXPECT_FALSE(r.contains(150, 200));
  EXPECT_FALSE(r.contains(99, 150));
}

}  // namespace
}  // namespace qm
