/*
 * Works out what the snip overlay selects, draws, repaints and picks, from plain numbers and
 * strings with no window calls. The functions keep no state, so the caller passes in the points,
 * boxes and candidate list each time. A selection feeds its label and the label's box; the repaint
 * margins must stay large enough to cover both.
 */
#include "capture/snip/snipcore.h"

#include <algorithm>
#include <string>

namespace qm {

snipSelection selectionOf(snipPoint press, snipPoint release) {
  snipSelection s;
  s.x = std::min(press.x, release.x);
  s.y = std::min(press.y, release.y);
  s.w = std::max(press.x, release.x) - s.x;
  s.h = std::max(press.y, release.y) - s.y;
  // Either side is enough: 6 x 0 is a region, 5 x 5 is a click.
  s.region = s.w > 5 || s.h > 5;
  return s;
}

void dimPixels(std::vector<std::uint8_t>& bgra) {
  // Stops before an incomplete last pixel. A byte of 255 becomes 11475 / 100 = 114; the product is
  // an int, so it can't overflow the byte.
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
    bgra[i] = static_cast<std::uint8_t>(bgra[i] * 45 / 100);
    bgra[i + 1] = static_cast<std::uint8_t>(bgra[i + 1] * 45 / 100);
    bgra[i + 2] = static_cast<std::uint8_t>(bgra[i + 2] * 45 / 100);
    bgra[i + 3] = 255;
  }
}

namespace {

// Widens byte by byte, which is right only for ASCII such as the digits passed here.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::u16string sizeLabel(int w, int h) {
  return u" " + ascii(std::to_string(w)) + u" \u00d7 " + ascii(std::to_string(h)) + u" ";
}

snipBox sizeLabelBox(const snipSelection& sel, const std::u16string& label) {
  int top = sel.y - 22;
  // A selection at y = 26 keeps its label at 4; at y = 25 it would be at 3, so it moves inside to
  // 29.
  if (top < 4) top = sel.y + 4;
  int width = 9 * (static_cast<int>(label.size()) + 1);
  return {sel.x, top, sel.x + width, top + 18};
}

std::u16string cutTitle(const std::u16string& title) {
  constexpr size_t kMax = 70;
  if (title.size() <= kMax) return title;
  size_t keep = kMax;
  // When the 70th unit opens a surrogate pair, the cut keeps 69, as half a pair is not a valid
  // character.
  if (title[keep - 1] >= 0xD800 && title[keep - 1] <= 0xDBFF) --keep;  // a pair's first half
  return title.substr(0, keep) + u"\u2026";
}

std::u16string hoverLabel(const std::u16string& title) {
  return u" Clique = print desta janela  \u00b7  " + cutTitle(title) + u" ";
}

snipBox hoverLabelBox(const snipBox& win, const std::u16string& label) {
  int left = win.left + 6;
  // A window starting above the screen, say at -8, would put the label at -2; it goes to 4
  // instead.
  int top = std::max(win.top + 6, 4);
  return {left, top, left + 8 * static_cast<int>(label.size()), top + 20};
}

snipBox dragRepaint(snipPoint press, snipPoint prev, snipPoint cur, int winW, int winH) {
  // The previous point is included so the old frame and label are erased too. The label can be
  // wider than the selection: 1920 x 1080 has 13 characters and takes 126 pixels, within the 170
  // added on the right.
  int l = std::min({press.x, prev.x, cur.x}) - 6;
  int t = std::min({press.y, prev.y, cur.y}) - 30;
  int r = std::max({press.x, prev.x, cur.x}) + 170;
  int b = std::max({press.y, prev.y, cur.y}) + 30;
  return {std::max(l, 0), std::max(t, 0), std::min(r, winW), std::min(b, winH)};
}

namespace {

// Right and bottom are exclusive, so of two adjoining boxes only one holds a point on their shared
// edge.
bool contains(const snipBox& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

int hoveredCandidate(const std::vector<snipCandidate>& list, int x, int y) {
  for (size_t i = 0; i < list.size(); ++i)
    if (contains(list[i].r, x, y)) return static_cast<int>(i);
  return -1;
}

int clickedCandidate(const std::vector<snipCandidate>& list, int x, int y, std::uintptr_t mainWnd) {
  // The main window is passed over, not treated as a hit, so a later candidate under the same
  // point can still be picked.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].wnd != mainWnd && contains(list[i].r, x, y)) return static_cast<int>(i);
  return -1;
}

bool clickRootPrintable(std::uintptr_t root, const std::string& cls, std::uintptr_t mainWnd) {
  if (root == 0 || root == mainWnd) return false;
  return cls != "Progman" && cls != "WorkerW" && cls != "#32769";
}

const char16_t* snipHint(bool recordMode) {
  return recordMode ? u"GRAVAR V\u00cdDEO  \u2014  clique numa tela para gravar ela inteira  \u00b7  arraste para gravar s\u00f3 "
                      u"uma \u00e1rea  \u00b7  Esc cancela"
                    : u"Quillmark Print \u2014 passe o mouse e CLIQUE numa janela (mesa, lobby, navegador) para o print "
                      u"s\u00f3 dela  \u00b7  ou ARRASTE para recortar  \u00b7  Esc cancela";
}

}  // namespace qm
