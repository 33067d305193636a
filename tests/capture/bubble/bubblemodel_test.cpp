// The bubble's sizes, position file, places, fan layout, hit tests, wheel
// and the left button's press and drag.
#include "capture/bubble/bubblemodel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/json.h"

namespace qm {
namespace {

// The work area is the monitor less a strip of taskbar pixels at the bottom, so the default 40
// turns 1080 into 1040.
monInfo mon(int l, int t, int r, int b, bool primary = false, int taskbar = 40) {
  monInfo m;
  m.Mon = {l, t, r, b};
  m.Work = {l, t, r, b - taskbar};
  m.Primary = primary;
  return m;
}

const std::vector<monInfo> kOne = {mon(0, 0, 1920, 1080, true)};

TEST(BubbleSize, FollowsTheDpi) {
  struct Case {
    int dpi, def, min, max, winDef;
  } cases[] = {{96, 58, 34, 130, 206}, {120, 72, 42, 162, 250}, {144, 87, 51, 195, 297}, {192, 116, 68, 260, 388}};
  for (const Case& c : cases) {
    EXPECT_EQ(bubDefaultS(c.dpi), c.def) << c.dpi;
    EXPECT_EQ(bubMinS(c.dpi), c.min) << c.dpi;
    EXPECT_EQ(bubMaxS(c.dpi), c.max) << c.dpi;
    EXPECT_EQ(bubWinSizeOf(bubDefaultS(c.dpi)), c.winDef) << c.dpi;
  }
  EXPECT_EQ(bubWinSizeOf(34), 130);
  EXPECT_EQ(bubWinSizeOf(130), 432);
}

// Loading is all or nothing: one member missing, of the wrong type or with a fraction leaves the
// defaults (58, no place, not in captures) even when the others are good. A positive size out of
// range is different: it is clamped to 34..130 and the rest of the file is kept.
TEST(BubblePosFile, LoadsWhatParsesWithAPositiveSize) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    int S, CX, CY;
    bool cap;
  } cases[] = {
      {"no file", std::nullopt, 58, -1, -1, false},
      {"whole", R"({"CX":300,"CY":400,"Cap":1,"S":70})", 70, 300, 400, true},
      {"S 500 clamps to 130", R"({"CX":1,"CY":2,"Cap":0,"S":500})", 130, 1, 2, false},
      {"S 10 clamps to 34", R"({"CX":1,"CY":2,"Cap":0,"S":10})", 34, 1, 2, false},
      {"S 0 ignores the whole file", R"({"CX":300,"CY":400,"Cap":1,"S":0})", 58, -1, -1, false},
      {"a member missing", R"({"CX":300,"CY":400,"S":70})", 58, -1, -1, false},
      {"not integers", R"({"CX":"300","CY":400,"Cap":1,"S":70})", 58, -1, -1, false},
      {"a fraction", R"({"CX":300.5,"CY":400,"Cap":1,"S":70})", 58, -1, -1, false},
      {"not JSON", "{CX:", 58, -1, -1, false},
      {"an array", "[1,2,3,4]", 58, -1, -1, false},
      {"Cap 2 is not 1", R"({"CX":5,"CY":6,"Cap":2,"S":40})", 40, 5, 6, false},
  };
  for (const Case& c : cases) {
    bubbleState b;
    bubLoadPos(b, c.text);
    EXPECT_EQ(b.S, c.S) << c.name;
    // The window size is derived from S, so loading has to refresh both; a stale W would misplace
    // everything measured from the window's middle.
    EXPECT_EQ(b.W, bubWinSizeOf(c.S)) << c.name;
    EXPECT_EQ(b.CX, c.CX) << c.name;
    EXPECT_EQ(b.CY, c.CY) << c.name;
    EXPECT_EQ(b.showCap, c.cap) << c.name;
    // Set even when the file was absent or rejected: it says that loading was done, not that a
    // place was found.
    EXPECT_TRUE(b.posLoaded);
  }
}

// Writer and loader are checked as a pair, since the loader throws away the whole text when the
// size is not positive.
TEST(BubblePosFile, WritesTheKeysInOrderAndNeverAnUnsetSize) {
  bubbleState b;
  bubLoadPos(b, std::nullopt);
  b.CX = 1200;
  b.CY = 300;
  b.showCap = true;
  EXPECT_EQ(bubblePosText(b), R"({"CX":1200,"CY":300,"Cap":1,"S":58})");
  // Never shown yet and asked to show in captures: the file keeps the user's
  // choice and a size the next start takes.
  bubbleState never;
  // Written out as 0, this size would make the next load drop Cap as well; the writer raises it to
  // 34, the minimum at 96 DPI.
  never.S = 0;
  never.showCap = true;
  std::string text = bubblePosText(never);
  EXPECT_EQ(text, R"({"CX":-1,"CY":-1,"Cap":1,"S":34})");
  bubbleState next;
  bubLoadPos(next, text);
  EXPECT_TRUE(next.showCap);
  EXPECT_EQ(next.CX, -1);
}

// Right and bottom edges are outside: x 3199 is the last column of the second monitor and 3200 is
// off it. An empty monitor list accepts no point.
TEST(BubblePlace, OnAMonitorOnly) {
  // Two monitors of different heights: the bounding box has a gap below the
  // smaller one.
  std::vector<monInfo> two = {mon(0, 0, 1920, 1080, true), mon(1920, 0, 3200, 720)};
  EXPECT_TRUE(bubPosOK(two, 0, 0));
  EXPECT_TRUE(bubPosOK(two, 3199, 719));
  EXPECT_FALSE(bubPosOK(two, 3200, 100));
  EXPECT_FALSE(bubPosOK(two, 2500, 900)) << "in the box, on no monitor";
  EXPECT_FALSE(bubPosOK(two, -1, 10));
  EXPECT_FALSE(bubPosOK({}, 10, 10));
}

// The place is two bubble sizes in from the window's right edge and two fifths down its height:
// 1300 - 116 = 1184 and 50 + 320 = 370.
TEST(BubblePlace, DefaultBesideTheMainWindowElseTheScreenCentre) {
  EXPECT_EQ(bubNearWindow(kOne, bubMainRect{100, 50, 1300, 850}, 58).x, 1300 - 116);
  EXPECT_EQ(bubNearWindow(kOne, bubMainRect{100, 50, 1300, 850}, 58).y, 50 + 800 * 2 / 5);
  // The 300 wide window would give (284, 370), which is on screen, so its width alone rejects it.
  // The last one gives x = 2100 - 116 = 1984, past the right edge at 1920. The fallback is the
  // centre of the whole monitor, y 540, not of the work area, y 520.
  struct Case {
    const char* name;
    std::optional<bubMainRect> main;
  } centre[] = {{"no main window", std::nullopt},
                {"300 wide", bubMainRect{100, 50, 400, 850}},
                {"the place is off screen", bubMainRect{1000, -500, 2100, 100}}};
  for (const Case& c : centre) {
    bubPoint p = bubNearWindow(kOne, c.main, 58);
    EXPECT_EQ(p.x, 960) << c.name;
    EXPECT_EQ(p.y, 540) << c.name;
  }
}

// The requested items act as a filter: their own order is ignored and unknown names are dropped.
// If nothing is left the full set comes back, so a bad setting cannot leave the fan empty.
TEST(BubbleKeys, FilteredByTheItemsInFixedOrder) {
  using V = std::vector<std::string>;
  const V full = {"rec", "window", "crop", "draw", "equity", "screen", "book", "video", "images"};
  V fullRec = full;
  fullRec[0] = "stop";
  EXPECT_EQ(bubKeys({}, false), full);
  EXPECT_EQ(bubKeys({}, true), fullRec);
  EXPECT_EQ(bubKeys({"rec"}, false), V{"rec"});
  EXPECT_EQ(bubKeys({"rec"}, true), V{"stop"});
  EXPECT_EQ(bubKeys({"stop"}, true), V{"stop"});
  // "rec" is accepted in both states and turns into "stop" while recording, but "stop" matches
  // nothing when idle, which leads to the full set.
  EXPECT_EQ(bubKeys({"stop"}, false), full);
  EXPECT_EQ(bubKeys({"images", "crop", "nada"}, false), (V{"crop", "images"}));
  EXPECT_EQ(bubKeys({"nada"}, false), full);
}

TEST(BubbleLayout, FanTowardsTheWorkAreaCentreElseUpwards) {
  bubbleState b;
  bubSetSize(b, 58);
  b.CX = 960;
  b.CY = 520;  // the work area's centre (1920 x 1040)
  // From the centre itself there is no direction to take, which is the case that falls back to
  // straight up, (0, -1).
  bubbleLayout(b, kOne, bubKeys({}, false));
  EXPECT_FLOAT_EQ(b.dirX, 0);
  EXPECT_FLOAT_EQ(b.dirY, -1);
  ASSERT_EQ(b.btns.size(), 9u);
  // Symmetric around straight up; the middle button right above.
  EXPECT_NEAR(b.btns[4].dx, 0, 1e-3);
  EXPECT_NEAR(b.btns[4].dy, -1.22 * 58, 1e-3);
  EXPECT_NEAR(b.btns[0].dx, -b.btns[8].dx, 1e-3);
  EXPECT_NEAR(b.btns[0].dy, b.btns[8].dy, 1e-3);
  // Adjacent centres 0.7 S 1.16 apart along the arc.
  double chordAngle = 0.7 * 58 * 1.16 / (1.22 * 58);
  // The spacing is set along the arc, 0.7 * 58 * 1.16 = 47.1 pixels, while hypot measures the
  // straight line between centres; hence the chord formula 2 R sin(angle / 2), about 46.2.
  double gap = std::hypot(b.btns[1].dx - b.btns[0].dx, b.btns[1].dy - b.btns[0].dy);
  EXPECT_NEAR(gap, 2 * 1.22 * 58 * std::sin(chordAngle / 2), 1e-3);

  // At the left edge the fan turns right, towards the centre.
  b.CX = 40;
  // A lone button sits in the middle of the fan, so its offset is the direction times the radius
  // 1.22 S.
  bubbleLayout(b, kOne, {"rec"});
  EXPECT_NEAR(b.dirX, 1, 1e-6);
  EXPECT_NEAR(b.btns[0].dx, 1.22 * 58, 1e-3);
  // The nearest monitor decides: a point right of the second monitor.
  std::vector<monInfo> two = {mon(0, 0, 1920, 1080, true), mon(1920, 0, 3840, 1080)};
  b.CX = 3000;
  b.CY = 1000;
  // The second work area's centre is (2880, 520), so the direction is (-120, -480) scaled to
  // length one, x about -0.24. Measured from the first monitor x would be about -0.97, which the
  // -0.3 bound rules out.
  bubbleLayout(b, two, {"rec"});
  EXPECT_LT(b.dirY, 0);
  EXPECT_LT(b.dirX, 0);
  EXPECT_GT(b.dirX, -0.3);
}

// Hit results are 0 for the centre, 1 and up for the buttons and -1 for nothing, so btns[4]
// answers as 5. Coordinates are relative to the window, whose middle is the bubble's centre.
TEST(BubbleHit, ButtonsOnlyPastSixTenthsOfTheAnimation) {
  bubbleState b;
  bubSetSize(b, 58);
  b.CX = 960;
  b.CY = 520;
  bubbleLayout(b, kOne, bubKeys({}, false));
  const int c = b.W / 2;  // 103
  const int bx = static_cast<int>(c + b.btns[4].dx), by = static_cast<int>(c + b.btns[4].dy);
  b.open = true;
  b.anim = 0.59f;
  EXPECT_EQ(bubHit(b, bx, by), -1);
  b.anim = 0.61f;
  EXPECT_EQ(bubHit(b, bx, by), 5);
  EXPECT_EQ(bubHit(b, c, c), 0);
  // The centre: 0.5 S + 3 open, 0.33 S + 3 closed.
  EXPECT_EQ(bubHit(b, c + 30, c), 0);
  b.open = false;
  b.anim = 0;
  // 0.33 * 58 + 3 is 22.14, yet 22 is expected to miss and 21 to hit: the limit acts as a whole 22
  // that is itself outside.
  EXPECT_EQ(bubHit(b, c + 22, c), -1);
  EXPECT_EQ(bubHit(b, c + 21, c), 0);
  EXPECT_EQ(bubHit(b, 0, 0), -1) << "a corner of the window";
}

// The results fit 8 % of S per 120 of delta, rounded: 58 * 1.08 = 62.64 gives 63. A tiny delta
// still moves one pixel, and zero just applies the limits, so 500 becomes 130. The -2400 row fits
// a floor of 0.7 per message: 58 * 0.7 = 40.6 gives 41.
TEST(BubbleWheel, NotchesAndLimits) {
  struct Case {
    int S, delta, dpi, want;
  } cases[] = {
      {58, 120, 96, 63},   {58, -120, 96, 53}, {58, 240, 96, 67}, {58, 30, 96, 59},  {130, 120, 96, 130},
      {34, -120, 96, 34},  {58, 1, 96, 59},    {58, -1, 96, 57},  {58, 0, 96, 58},   {500, 0, 96, 130},
      {87, 0, 144, 87},    {58, -2400, 96, 41},
  };
  for (const Case& c : cases) EXPECT_EQ(bubWheelSize(c.S, c.delta, c.dpi), c.want) << c.S << " " << c.delta;
  // Two notches one after the other are not one message of 240.
  EXPECT_EQ(bubWheelSize(bubWheelSize(58, 120, 96), 120, 96), 68);
  // The size reset at 144 DPI.
  EXPECT_EQ(bubWheelSize(bubDefaultS(144), 0, 144), 87);
}

// Starts each test with a closed bubble at (500, 400) and nine buttons laid out, so indices 1 to 9
// are real buttons.
class BubblePress : public ::testing::Test {
 protected:
  void SetUp() override {
    bubSetSize(b, 58);
    b.CX = 500;
    b.CY = 400;
    bubbleLayout(b, kOne, bubKeys({}, false));
  }
  bubbleState b;
};

TEST_F(BubblePress, SixPixelsClickSevenDrag) {
  // The second argument is the hit result under the pointer at the press, the third the pointer's
  // position from which the drag is measured.
  bubPressDown(b, 0, {100, 100});
  EXPECT_FALSE(bubPressMove(b, {106, 100}));
  EXPECT_FALSE(b.dragging);
  EXPECT_EQ(bubPressUp(b, 0).kind, bubRelease::centre);
  EXPECT_FALSE(b.pressed);

  b.open = true;
  b.anim = 1;
  bubPressDown(b, 0, {100, 100});
  // Starting a drag folds the fan at once, both the flag and the animation, so no buttons travel
  // with the bubble.
  EXPECT_TRUE(bubPressMove(b, {107, 100}));
  EXPECT_TRUE(b.dragging);
  EXPECT_FALSE(b.open);
  EXPECT_EQ(b.anim, 0);
  EXPECT_EQ(b.CX, 507);
  EXPECT_TRUE(bubPressMove(b, {90, 80}));
  // Moves count from the press, not from the last move: 500 + (90 - 100) = 490 and 400 + (80 -
  // 100) = 380.
  EXPECT_EQ(b.CX, 490);
  EXPECT_EQ(b.CY, 380);
  // A drag ends as a drag whatever lies under the pointer; -1 here would otherwise mean a release
  // over nothing.
  EXPECT_EQ(bubPressUp(b, -1).kind, bubRelease::dragEnd);
  EXPECT_FALSE(b.dragging);
}

TEST_F(BubblePress, ButtonsRunOnlyWhenReleasedOverThemselves) {
  bubPressDown(b, 3, {1, 1});
  EXPECT_FALSE(bubPressMove(b, {50, 50})) << "only the centre drags";
  bubRelease r = bubPressUp(b, 3);
  EXPECT_EQ(r.kind, bubRelease::button);
  EXPECT_EQ(r.btn, 3);
  bubPressDown(b, 3, {1, 1});
  EXPECT_EQ(bubPressUp(b, 4).kind, bubRelease::none);
  // With nine buttons index 10 has no action, even though press and release agree.
  bubPressDown(b, 10, {1, 1});
  EXPECT_EQ(bubPressUp(b, 10).kind, bubRelease::none) << "beyond the buttons";
  bubPressDown(b, -1, {1, 1});
  EXPECT_EQ(bubPressUp(b, 0).kind, bubRelease::none);
  bubPressDown(b, 0, {1, 1});
  EXPECT_EQ(bubPressUp(b, -1).kind, bubRelease::centre) << "the centre acts wherever released";
}

TEST_F(BubblePress, AReleaseWithoutAPressDoesNothing) {
  // A press on another window released over the bubble must not replay the
  // last press.
  bubPressDown(b, 2, {1, 1});
  // The first release clears the press, so the second has nothing to act on, whether it lands on
  // the same button or on the centre.
  EXPECT_EQ(bubPressUp(b, 2).kind, bubRelease::button);
  EXPECT_EQ(bubPressUp(b, 2).kind, bubRelease::none);
  EXPECT_EQ(bubPressUp(b, 0).kind, bubRelease::none);
}

TEST_F(BubblePress, LosingTheCaptureEndsThePress) {
  bubPressDown(b, 0, {100, 100});
  // Losing the capture without a drag must not count as a click on the centre, hence none instead
  // of centre.
  EXPECT_EQ(bubCaptureLost(b).kind, bubRelease::none);
  EXPECT_FALSE(b.pressed);
  EXPECT_EQ(bubPressUp(b, 0).kind, bubRelease::none) << "the press is over";
  // A drag keeps the place it reached.
  bubPressDown(b, 0, {100, 100});
  bubPressMove(b, {150, 100});
  EXPECT_EQ(bubCaptureLost(b).kind, bubRelease::dragEnd);
  EXPECT_EQ(b.CX, 550);
  EXPECT_FALSE(b.pressed);
  EXPECT_FALSE(b.dragging);
  EXPECT_FALSE(bubPressMove(b, {300, 300})) << "no drag after the press ended";
  // The first loss already reported dragEnd; reporting it twice would make the caller finish the
  // same drag again.
  EXPECT_EQ(bubCaptureLost(b).kind, bubRelease::none);
}

}  // namespace
}  // namespace qm
