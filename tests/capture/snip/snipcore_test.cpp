/*
 * Checks the overlay's geometry and text rules on plain values, with no window open. Two points
 * become a selection, the selection yields a size label and the box it is drawn in, and a drag
 * step yields the part to repaint. Hit tests on a candidate list pick the window to outline or
 * print. Coordinates may be negative, as on a screen left of the main one.
 */
#include "capture/snip/snipcore.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace qm {
namespace {

TEST(SnipOverlay, SelectionFromAnyDragDirection) {
  // The wanted x and y are the top-left corner whichever way the drag went. One side above 5 is
  // enough for a region, so a straight drag down from (10, 10) to (10, 16) is a region of width 0.
  struct Case {
    snipPoint press, release;
    snipSelection want;
  } cases[] = {
      {{10, 10}, {15, 15}, {10, 10, 5, 5, false}},      // 5 x 5 is a click
      {{10, 10}, {16, 11}, {10, 10, 6, 1, true}},       // 6 wide, 1 high is a region
      {{10, 10}, {10, 16}, {10, 10, 0, 6, true}},
      {{300, 200}, {100, 50}, {100, 50, 200, 150, true}},  // right to left, bottom to top
      {{100, 200}, {300, 50}, {100, 50, 200, 150, true}},
      {{40, 40}, {40, 40}, {40, 40, 0, 0, false}},
      {{-5, -5}, {-1, -2}, {-5, -5, 4, 3, false}},
  };
  for (const Case& c : cases) {
    snipSelection s = selectionOf(c.press, c.release);
    EXPECT_EQ(std::tie(s.x, s.y, s.w, s.h, s.region), std::tie(c.want.x, c.want.y, c.want.w, c.want.h, c.want.region))
        << c.press.x << "," << c.press.y << " -> " << c.release.x << "," << c.release.y;
  }
}

TEST(SnipOverlay, DimmedCopy) {
  std::vector<std::uint8_t> px = {255, 100, 1, 0, 0, 3, 200, 17};
  // The expected colour bytes are 45% rounded down: 255 gives 114, 200 gives 90, 3 gives 1. Every
  // fourth byte becomes 255 whatever it held.
  dimPixels(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{114, 45, 0, 255, 0, 1, 90, 255}));
}

TEST(SnipOverlay, SizeLabelAndItsBox) {
  std::u16string label = sizeLabel(640, 48);
  EXPECT_EQ(label, toU16(" 640 × 48 "));
  snipBox b = sizeLabelBox({100, 300, 640, 48, true}, label);
  // The box sits 22 above the region and is 18 high: 300 - 22 = 278 and 278 + 18 = 296, which
  // leaves a gap of 4.
  EXPECT_EQ(std::tie(b.left, b.top, b.right, b.bottom), std::make_tuple(100, 278, 100 + 9 * 11, 296));
  b = sizeLabelBox({100, 25, 640, 48, true}, label);
  EXPECT_EQ(b.top, 29) << "22 above would be above y = 4: 4 below the top instead";
  // 26 - 22 = 4 is still accepted, so the limit itself counts as inside.
  b = sizeLabelBox({100, 26, 640, 48, true}, label);
  EXPECT_EQ(b.top, 4);
}

TEST(SnipOverlay, HoverLabelCutsLongTitles) {
  std::u16string seventy(70, u'a');
  EXPECT_EQ(cutTitle(seventy), seventy);
  EXPECT_EQ(cutTitle(seventy + u"b"), seventy + u"…") << "71 characters show as 70 and an ellipsis";
  // The symbol takes UTF-16 units 70 and 71, so a cut after 70 units would keep only its first
  // half. The cut moves back to 69.
  std::u16string pairAtTheCut = std::u16string(69, u'a') + toU16("🂡") + u"zz";
  EXPECT_EQ(cutTitle(pairAtTheCut), std::u16string(69, u'a') + u"…") << "a card symbol is not cut in half";

  std::u16string label = hoverLabel(u"Mesa 12 - NLH");
  EXPECT_EQ(label, toU16(" Clique = print desta janela  ·  Mesa 12 - NLH "));
  snipBox b = hoverLabelBox({200, 100, 900, 700}, label);
  EXPECT_EQ(std::tie(b.left, b.top, b.right, b.bottom),
            std::make_tuple(206, 106, 206 + 8 * static_cast<int>(label.size()), 126));
  // -30 + 6 = -24 would be off the screen, so the top is held at 4.
  EXPECT_EQ(hoverLabelBox({0, -30, 500, 500}, label).top, 4);
}

TEST(SnipOverlay, DragRepaintCoversFrameAndLabelWithinTheWindow) {
  // The three points span 500 to 600 across and 400 to 480 down. The margins are 6 left, 30 above
  // and below, and 170 right, where the size label can reach past the frame.
  snipBox b = dragRepaint({500, 400}, {600, 450}, {550, 480}, 1920, 1080);
  EXPECT_EQ(std::tie(b.left, b.top, b.right, b.bottom), std::make_tuple(494, 370, 770, 510));
  b = dragRepaint({2, 10}, {1900, 1070}, {1910, 1075}, 1920, 1080);
  EXPECT_EQ(std::tie(b.left, b.top, b.right, b.bottom), std::make_tuple(0, 0, 1920, 1080));
}

TEST(SnipOverlay, CandidatesAndClickTargets) {
  const std::uintptr_t mainWnd = 0x100;
  std::vector<snipCandidate> list = {
      {mainWnd, {0, 0, 800, 600}},
      {0x200, {100, 100, 300, 300}},
      {0x300, {-1920, 0, 0, 1080}},
  };
  EXPECT_EQ(hoveredCandidate(list, 150, 150), 0) << "first in list order";
  EXPECT_EQ(clickedCandidate(list, 150, 150, mainWnd), 1) << "a click never takes the main window";
  EXPECT_EQ(clickedCandidate(list, 50, 50, mainWnd), -1);
  EXPECT_EQ(hoveredCandidate(list, 800, 10), -1) << "right edge exclusive";
  EXPECT_EQ(hoveredCandidate(list, -1920, 0), 2) << "left and top inclusive, negative screen";
  EXPECT_EQ(hoveredCandidate(list, -1, 1079), 2);
  // x = 0 is the right edge of the third rectangle and the left edge of the first. With the right
  // edge exclusive, only the first one holds it.
  EXPECT_EQ(hoveredCandidate(list, 0, 599), 0);
  EXPECT_EQ(hoveredCandidate(list, 0, 1080), -1) << "bottom edge exclusive";

  // The window is judged by its class name as well as its handle: desktop classes, the main window
  // and a zero handle are all refused.
  EXPECT_TRUE(clickRootPrintable(0x200, "Chrome_WidgetWin_1", mainWnd));
  for (const char* desktop : {"Progman", "WorkerW", "#32769"})
    EXPECT_FALSE(clickRootPrintable(0x400, desktop, mainWnd)) << desktop;
  EXPECT_FALSE(clickRootPrintable(mainWnd, "QuillmarkMain", mainWnd));
  EXPECT_FALSE(clickRootPrintable(0, "", mainWnd));
}

TEST(SnipOverlay, HintLines) {
  EXPECT_EQ(snipHint(false), toU16("Quillmark Print — passe o mouse e CLIQUE numa janela (mesa, lobby, navegador) para "
                                   "o print só dela  ·  ou ARRASTE para recortar  ·  Esc cancela"));
  EXPECT_EQ(snipHint(true), toU16("GRAVAR VÍDEO  —  clique numa tela para gravar ela inteira  ·  arraste para gravar "
                                  "só uma área  ·  Esc cancela"));
}

}  // namespace
}  // namespace qm
