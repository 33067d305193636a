/*
 * Computes the recording frame's bars, the label's position and its text from plain numbers.
 */
#include "capture/recorder/reclayout.h"

#include "capture/recorder/recencoder.h"

namespace qm {

std::array<recBox, 4> recBars(int x, int y, int w, int h) {
  // The top and bottom bars also cover the corners, so the side bars are only h high and nothing
  // overlaps.
  return {recBox{x - kRecBar, y - kRecBar, w + 2 * kRecBar, kRecBar}, recBox{x - kRecBar, y + h, w + 2 * kRecBar, kRecBar},
          recBox{x - kRecBar, y, kRecBar, h}, recBox{x + w, y, kRecBar, h}};
}

recPoint recLabelPos(int x, int y, int w, int h, bool whole, int monTop, int monBottom) {
  if (whole) return {x + (w - kRecLabelW) / 2, y + 8};
  // 33 is the label's height of 28 plus a gap of 5. With y 20 and monTop 0 the top would be -13,
  // so the label goes below, or inside if that does not fit either.
  if (y - 33 >= monTop) return {x, y - 33};
  if (y + h + 33 <= monBottom) return {x, y + h + 5};
  return {x + 6, y + 6};
}

std::string recLabelText(std::int64_t secs, const std::string& hotRecord) {
  return "REC " + minSec(secs) + "   ·   " + (hotRecord.empty() ? std::string("Alt+Shift+R") : hotRecord) +
         " para parar";
}

}  // namespace qm
