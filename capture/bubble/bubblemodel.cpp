/*
 * Works out where the bubble sits, how large it is, how its buttons fan out and what a mouse press
 * means, all on a bubbleState the caller passes in. Loading the position sets S and W; the layout
 * then needs S and the centre, and hit tests need the buttons it produced. A press records its
 * starting point, moves measure from there, and release or lost capture ends it with the outcome
 * to act on.
 */
#include "capture/bubble/bubblemodel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json.h"

namespace qm {

namespace {

// Order here is the order around the fan; bubKeys relies on "rec" being first.
constexpr const char* kKeys[] = {"rec", "window", "crop", "draw", "equity", "screen", "book", "video", "images"};

// Right and bottom are exclusive, so adjoining monitors never both claim a pixel.
bool inside(const MonRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The integer member of the file, when it is one.
std::optional<int> intMember(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  std::int64_t v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

// The monitor holding the point, else the one whose rectangle is nearest.
const monInfo* nearestMonitor(const std::vector<monInfo>& mons, int x, int y) {
  const monInfo* best = nullptr;
  long long bestD = 0;
  for (const monInfo& m : mons) {
    // The +1 measures to the last pixel inside: with right at 1920, x = 1920 is 1 away, not 0.
    long long dx = x < m.Mon.left ? m.Mon.left - x : (x >= m.Mon.right ? x - m.Mon.right + 1 : 0);
    long long dy = y < m.Mon.top ? m.Mon.top - y : (y >= m.Mon.bottom ? y - m.Mon.bottom + 1 : 0);
    long long d = dx * dx + dy * dy;
    if (!best || d < bestD) best = &m, bestD = d;
  }
  return best;
}

}  // namespace

int bubMinS(int dpi) { return dpi * 34 / 96; }
int bubMaxS(int dpi) { return dpi * 130 / 96; }
int bubDefaultS(int dpi) { return dpi * 58 / 96; }
int bubClampS(int s, int dpi) { return std::clamp(s, bubMinS(dpi), bubMaxS(dpi)); }
// Twice the ring radius plus a button's radius, with 24 pixels to spare: 58 gives 206.12, cut to
// 206.
int bubWinSizeOf(int s) { return static_cast<int>(24 + 2 * (1.22 * s + 0.7 * s * 0.5)); }

void bubSetSize(bubbleState& b, int s) {
  b.S = bubClampS(s, b.dpi);
  b.W = bubWinSizeOf(b.S);
}

std::optional<bubPosRec> parseBubblePos(std::string_view text) {
  auto j = jsonParse(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto cx = intMember(*j, "CX"), cy = intMember(*j, "CY"), s = intMember(*j, "S"), cap = intMember(*j, "Cap");
  if (!cx || !cy || !s || !cap) return std::nullopt;
  return bubPosRec{*cx, *cy, *s, *cap == 1};
}

std::string bubblePosText(const bubbleState& b) {
  JsonOrdered o;
  o["CX"] = b.CX;
  o["CY"] = b.CY;
  o["Cap"] = b.showCap ? 1 : 0;
  o["S"] = std::max(b.S, bubMinS(b.dpi));
  return jsonText(o);
}

// Without a usable file showCap keeps its earlier value. A stored size is clamped to the current
// DPI, which must be set before this call.
void bubLoadPos(bubbleState& b, const std::optional<std::string>& fileText) {
  int s = bubDefaultS(b.dpi);
  b.CX = b.CY = -1;
  if (fileText) {
    if (auto p = parseBubblePos(*fileText); p && p->S > 0) {
      s = p->S;
      b.CX = p->CX;
      b.CY = p->CY;
      b.showCap = p->Cap;
    }
  }
  bubSetSize(b, s);
  b.posLoaded = true;
}

bool bubPosOK(const std::vector<monInfo>& mons, int x, int y) {
  return std::any_of(mons.begin(), mons.end(), [&](const monInfo& m) { return inside(m.Mon, x, y); });
}

bubPoint bubNearWindow(const std::vector<monInfo>& mons, const std::optional<bubMainRect>& main, int S) {
  if (main && main->right - main->left > 300 && bubPosOK(mons, main->right - 2 * S, main->top + 120))
    return {main->right - 2 * S, main->top + (main->bottom - main->top) * 2 / 5};
  for (const monInfo& m : mons)
    if (m.Primary) return {(m.Mon.right - m.Mon.left) / 2, (m.Mon.bottom - m.Mon.top) / 2};
  if (!mons.empty()) return {(mons[0].Mon.right - mons[0].Mon.left) / 2, (mons[0].Mon.bottom - mons[0].Mon.top) / 2};
  return {0, 0};
}

std::vector<std::string> bubKeys(const std::vector<std::string>& items, bool recording) {
  std::vector<std::string> full(std::begin(kKeys), std::end(kKeys));
  if (recording) full[0] = "stop";
  if (items.empty()) return full;
  auto listed = [&](std::string_view k) { return std::find(items.begin(), items.end(), k) != items.end(); };
  std::vector<std::string> kept;
  // While recording, slot 0 reads "stop", so a configured "rec" has to keep it too.
  for (size_t i = 0; i < full.size(); ++i)
    if (listed(full[i]) || (i == 0 && listed("rec"))) kept.push_back(full[i]);
  // A list naming no known key would leave an empty fan, so the full set is used.
  return kept.empty() ? full : kept;
}

void bubbleLayout(bubbleState& b, const std::vector<monInfo>& mons, const std::vector<std::string>& keys) {
  double dx = 0, dy = -1;
  if (const monInfo* m = nearestMonitor(mons, b.CX, b.CY)) {
    dx = (m->Work.left + m->Work.right) * 0.5 - b.CX;
    dy = (m->Work.top + m->Work.bottom) * 0.5 - b.CY;
  }
  double len = std::hypot(dx, dy);
  // Near the centre the direction is unstable, and at zero length the division below would fail.
  if (len < 2.0 * b.S) dx = 0, dy = -1, len = 1;
  b.dirX = static_cast<float>(dx / len);
  b.dirY = static_cast<float>(dy / len);
  const double a0 = std::atan2(static_cast<double>(b.dirY), static_cast<double>(b.dirX));
  const double R = 1.22 * b.S;
  // Angle between neighbours: an arc of 1.16 button diameters over the radius. S cancels out,
  // leaving about 0.67 radians (38 degrees) at any size.
  const double t = (0.7 * b.S * 1.16) / R;
  const double n = static_cast<double>(keys.size());
  b.btns.clear();
  for (size_t i = 0; i < keys.size(); ++i) {
    // Centres the fan on its direction: three buttons sit at -t, 0 and +t.
    double a = a0 + t * (static_cast<double>(i) - (n - 1) * 0.5);
    b.btns.push_back({keys[i], static_cast<float>(std::cos(a) * R), static_cast<float>(std::sin(a) * R)});
  }
}

int bubHit(const bubbleState& b, int x, int y) {
  const double c = b.W * 0.5, px = x + 0.5, py = y + 0.5;
  // Buttons take hits only once the fan is more than 60% open, and are tested before the centre.
  if (b.anim > 0.6f) {
    const double r = 0.7 * b.S * 0.5 + 2;
    for (size_t i = 0; i < b.btns.size(); ++i)
      if (std::hypot(px - (c + b.btns[i].dx), py - (c + b.btns[i].dy)) <= r) return static_cast<int>(i) + 1;
  }
  const double rc = (b.open ? 0.5 * b.S : 0.66 * b.S * 0.5) + 3;
  return std::hypot(px - c, py - c) <= rc ? 0 : -1;
}

int bubWheelSize(int S, int delta, int dpi) {
  // One notch up takes 58 to 63; the 0.7 floor limits how far one large negative delta can shrink
  // it.
  int n = static_cast<int>(std::max(1 + delta * 0.08 / 120, 0.7) * S + 0.5);
  // Small deltas can round back to the same size: 10 at size 58 gives 58, so it is pushed to 59.
  if (delta > 0 && n <= S) n = S + 1;
  if (delta < 0 && n >= S) n = S - 1;
  return bubClampS(n, dpi);
}

void bubPressDown(bubbleState& b, int hit, bubPoint cur) {
  b.pressHit = hit;
  b.pressed = true;
  b.dragging = false;
  b.pressCursor = cur;
  b.pressCX = b.CX;
  b.pressCY = b.CY;
}

bool bubPressMove(bubbleState& b, bubPoint cur) {
  if (!b.pressed || b.pressHit != 0) return false;
  const long long ddx = cur.x - b.pressCursor.x, ddy = cur.y - b.pressCursor.y;
  // Compares squares, so exactly 6 pixels is still a click, while a move of (5, 4) starts a drag.
  if (!b.dragging && ddx * ddx + ddy * ddy > 36) {
    b.dragging = true;
    b.open = false;
    b.anim = 0;
    b.hover = 0;
  }
  if (!b.dragging) return false;
  // Offsets from the press position rather than the last move, so no error builds up.
  b.CX = b.pressCX + static_cast<int>(ddx);
  b.CY = b.pressCY + static_cast<int>(ddy);
  return true;
}

bubRelease bubPressUp(bubbleState& b, int hitAtRelease) {
  if (!b.pressed) return {};
  const int hit = b.pressHit;
  const bool dragged = b.dragging;
  b.pressed = false;
  b.dragging = false;
  if (dragged) return {bubRelease::dragEnd, 0};
  // A button fires only if released where it was pressed; the size check covers a fan rebuilt with
  // fewer buttons meanwhile. The centre ignores the release point.
  if (hit >= 1 && hitAtRelease == hit && hit <= static_cast<int>(b.btns.size())) return {bubRelease::button, hit};
  if (hit == 0) return {bubRelease::centre, 0};
  return {};
}

// After bubPressUp this finds no press and returns none, so a drag is not ended twice.
bubRelease bubCaptureLost(bubbleState& b) {
  if (!b.pressed) return {};
  const bool dragged = b.dragging;
  b.pressed = false;
  b.dragging = false;
  return dragged ? bubRelease{bubRelease::dragEnd, 0} : bubRelease{};
}

}  // namespace qm
