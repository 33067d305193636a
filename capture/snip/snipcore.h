#pragma once
// The snip overlay's arithmetic and texts, apart from its window: the
// selection a drag makes, the dimmed snapshot, the labels and their boxes,
// the part of the window a drag repaints, and what a click picks.
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct snipPoint {
  int x = 0, y = 0;
};
struct snipBox {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The selection between the press and the release point, whatever the
// direction of the drag. A region when wider or higher than 5 pixels;
// otherwise a click at its top-left corner.
struct snipSelection {
  int x = 0, y = 0, w = 0, h = 0;
  bool region = false;
};
snipSelection selectionOf(snipPoint press, snipPoint release);

// Every colour byte becomes byte * 45 / 100, alpha 255 (BGRA, in place).
void dimPixels(std::vector<std::uint8_t>& bgra);

// Texts are UTF-16, as they are drawn; "characters" are UTF-16 units.
// " W × H ".
std::u16string sizeLabel(int w, int h);
// The size label's box for a selection in window coordinates: at the
// selection's left edge, 22 pixels above it, or 4 pixels below its top when
// that would put it above y = 4; 18 high, 9 x (length + 1) wide.
snipBox sizeLabelBox(const snipSelection& sel, const std::u16string& label);

// A title over 70 characters keeps its first 70 and gets "…"; a surrogate
// pair is never split.
std::u16string cutTitle(const std::u16string& title);
// " Clique = print desta janela  ·  " + cut title + " ".
std::u16string hoverLabel(const std::u16string& title);
// The hover label's box for a window rectangle in window coordinates: 6 right
// of and 6 below its top-left corner (at least y = 4), 20 high, 8 wide per
// character.
snipBox hoverLabelBox(const snipBox& win, const std::u16string& label);

// What a drag repaints when the current point moves from prev to cur: the
// span of press, prev and cur, widened 6 left, 30 up, 170 right and 30 down
// for the frame and the size label, clipped to the window.
snipBox dragRepaint(snipPoint press, snipPoint prev, snipPoint cur, int winW, int winH);

// A candidate window of the picker, in screen coordinates.
struct snipCandidate {
  std::uintptr_t wnd = 0;
  snipBox r;
};
// The first candidate containing the point (left and top inclusive), or -1.
int hoveredCandidate(const std::vector<snipCandidate>& list, int x, int y);
// The same for a click, which never takes the program's own main window.
int clickedCandidate(const std::vector<snipCandidate>& list, int x, int y, std::uintptr_t mainWnd);
// Whether the top-level window under a click is a window to print: not the
// main window and not the desktop ("Progman", "WorkerW", "#32769").
bool clickRootPrintable(std::uintptr_t root, const std::string& cls, std::uintptr_t mainWnd);

// The hint line of each mode.
const char16_t* snipHint(bool recordMode);

}  // namespace qm
