/*
 * Checks the recorder's small decisions with plain values, so no window, ffmpeg or running
 * recording is needed: what a press of the record key does, what a window message leads to, and
 * where the bars and the label go around the recorded area. The tables put the inputs beside the
 * wanted result, and their rows do not depend on each other.
 */
#include "capture/recorder/recdecide.h"

#include <gtest/gtest.h>

#include "capture/recorder/reclayout.h"
#include "common/messages.h"

namespace qm {
namespace {

// The flags rank from left to right: claimed wins over everything, then running, then snip, then
// ready. Only when those four are clear does downloading choose between prepare and prepareBusy.
// Changing the order of the tests inside recKeyDecide would break the first row, where all five
// are set.
TEST(RecKey, DecisionTable) {
  struct Case {
    bool claimed, running, snip, ready, downloading;
    recKeyAct want;
  } cases[] = {
      {true, true, true, true, true, recKeyAct::sendRecord},
      {false, true, true, true, false, recKeyAct::stop},
      {false, false, true, true, false, recKeyAct::closeSnip},
      {false, false, false, true, false, recKeyAct::openSnip},
      {false, false, false, false, false, recKeyAct::prepare},
      {false, false, false, false, true, recKeyAct::prepareBusy},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recKeyDecide(c.claimed, c.running, c.snip, c.ready, c.downloading), c.want)
        << c.claimed << c.running << c.snip << c.ready << c.downloading;
}

TEST(RecMessages, DecisionTable) {
  // The values of WM_TIMER, WM_DESTROY and WM_PAINT, written out because windows.h is not included
  // here.
  constexpr unsigned wmTimer = 0x0113, wmDestroy = 0x0002, wmPaint = 0x000F;
  struct Case {
    unsigned msg;
    std::uintptr_t w;
    recMsgAct want;
  } cases[] = {
      {wmTimer, 9, recMsgAct::toggle},
      {wmTimer, 8, recMsgAct::none},
      {wmTimer, 10, recMsgAct::none},
      {msgRecCommand, 1, recMsgAct::openSnip},
      {msgRecCommand, 2, recMsgAct::stop},
      {msgRecCommand, 3, recMsgAct::pageToggle},
      {msgRecCommand, 0, recMsgAct::none},
      {msgRecCommand, 4, recMsgAct::none},
      {msgRecFinished, 0, recMsgAct::finished},
      {msgBubbleShow, 0, recMsgAct::bubbleShow},
      {msgBubbleCapture, 1, recMsgAct::bubbleCap},
      {msgBubbleCapture, 0, recMsgAct::bubbleCap},
      {wmDestroy, 0, recMsgAct::destroy},
      {wmPaint, 0, recMsgAct::none},
      {msgPrintSnip, 0, recMsgAct::none},
  };
  // The parameter counts for timers and commands: 8 and 10, on either side of timer 9, do nothing,
  // nor do commands 0 and 4, on either side of 1 to 3. For msgBubbleCapture both 0 and 1 give the
  // same act.
  for (const Case& c : cases) EXPECT_EQ(recMsgDecide(c.msg, c.w), c.want) << c.msg << " " << c.w;
}

TEST(RecMessages, PageStartMinimisesOnlyAVisibleWebViewWindow) {
  EXPECT_TRUE(recPageMinimize(false, true));
  EXPECT_FALSE(recPageMinimize(false, false));
  EXPECT_FALSE(recPageMinimize(true, true));
}

TEST(RecOverlay, BarsJustOutsideTheArea) {
  auto b = recBars(100, 200, 640, 360);
  // Bars are 3 thick and touch the area without covering it: 100 - 3 = 97, 200 - 3 = 197, 640 + 2
  // * 3 = 646, 200 + 360 = 560. The side bars are only as tall as the area, since the top and
  // bottom bars fill the corners.
  EXPECT_EQ(b[0], (recBox{97, 197, 646, 3}));
  EXPECT_EQ(b[1], (recBox{97, 560, 646, 3}));
  EXPECT_EQ(b[2], (recBox{97, 200, 3, 360}));
  EXPECT_EQ(b[3], (recBox{740, 200, 3, 360}));
}

TEST(RecOverlay, LabelPlaces) {
  // Above means y - 33, taken only if that is not over the monitor's top; below means y + h + 5,
  // taken only if 28 more still fit. With h 1047, 1052 + 28 = 1080 fits; with 1048 it does not, so
  // the label moves 6 inside the corner.
  struct Case {
    int x, y, w, h;
    bool whole;
    int top, bottom;
    recPoint want;
  } cases[] = {
      {0, 0, 1920, 1080, true, 0, 1080, {810, 8}},          // whole monitor: centred, 8 below the top
      {-1920, 0, 1281, 1024, true, 0, 1024, {-1430, 8}},    // (1281-300)/2 truncates
      {100, 200, 640, 360, false, 0, 1080, {100, 167}},     // above
      {100, 33, 640, 360, false, 0, 1080, {100, 0}},        // just fits above
      {100, 32, 640, 360, false, 0, 1080, {100, 397}},      // below
      {100, 0, 640, 1047, false, 0, 1080, {100, 1052}},     // below, just fits
      {100, 0, 640, 1048, false, 0, 1080, {106, 6}},        // inside the top-left corner
      {100, -1080, 640, 1080, false, -1080, 0, {106, -1074}},  // a monitor above the primary
  };
  for (const Case& c : cases)
    EXPECT_EQ(recLabelPos(c.x, c.y, c.w, c.h, c.whole, c.top, c.bottom), c.want) << c.x << "," << c.y;
}

TEST(RecOverlay, LabelText) {
  EXPECT_EQ(recLabelText(65, ""), "REC 1:05   ·   Alt+Shift+R para parar");
  EXPECT_EQ(recLabelText(607, "Ctrl+F9"), "REC 10:07   ·   Ctrl+F9 para parar");
  EXPECT_EQ(recLabelText(0, ""), "REC 0:00   ·   Alt+Shift+R para parar");
}

}  // namespace
}  // namespace qm
