#pragma once
// The bubble's state and geometry, apart from its window: size and DPI
// rules, the position file "icone-flutuante.json", where the bubble may sit,
// the fan's layout, what a client point hits, the wheel resize, and the
// press/drag state of the left button. The window (capture/bubble/win/bubble.cpp)
// keeps one bubbleState on the main thread and drives these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/monitors.h"

namespace qm {

struct bubBtn {
  std::string key;
  float dx = 0, dy = 0;  // from the centre to the button's centre when fully open
};

struct bubPoint {
  int x = 0, y = 0;
};

struct bubbleState {
  int dpi = 96;
  int S = 58;    // diameter of the centre when open
  int W = 206;   // side of the square window
  int CX = -1, CY = -1;
  bool open = false;
  float anim = 0;  // 0 closed .. 1 open
  int hover = -1;  // -1 none, 0 centre, 1..n button
  std::vector<bubBtn> btns;
  float dirX = 0, dirY = -1;
  // Left button.
  bool tracking = false;
  bool pressed = false;
  int pressHit = -1;
  bool dragging = false;
  bubPoint pressCursor;
  int pressCX = -1, pressCY = -1;
  bool hidden = false;
  bool attentionDue = false;
  bool showCap = false;
  bool posLoaded = false;  // the position file was read once this run
};

inline constexpr const char* kBubblePosFile = "icone-flutuante.json";

int bubMinS(int dpi);
int bubMaxS(int dpi);
int bubDefaultS(int dpi);
int bubClampS(int s, int dpi);
// int(24 + 2 * (1.22 S + 0.7 S * 0.5)).
int bubWinSizeOf(int s);
// Sets S (clamped to the DPI's limits) and W with it.
void bubSetSize(bubbleState& b, int s);

struct bubPosRec {
  int CX = -1, CY = -1, S = 0;
  bool Cap = false;
};
// The position file: an object with the integer members CX, CY, S and Cap;
// anything else gives nullopt.
std::optional<bubPosRec> parseBubblePos(std::string_view text);
// Written with the keys in the order CX, CY, Cap, S; S never below the DPI's
// minimum, so the next start does not take the file for unset.
std::string bubblePosText(const bubbleState& b);
// Steps 1 and 2 of creating the bubble: the DPI's default size, no position,
// then the file's S, CX, CY and Cap when it parses with S above 0.
void bubLoadPos(bubbleState& b, const std::optional<std::string>& fileText);

// The point lies inside the virtual screen and on one of its monitors (the
// bounding box of several monitors has gaps nobody can reach).
bool bubPosOK(const std::vector<monInfo>& mons, int x, int y);

// The main window's rectangle when it exists and is visible.
struct bubMainRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// The default centre: beside the main window's right edge when it is wider
// than 300 and that place is on screen, else the primary screen's centre.
bubPoint bubNearWindow(const std::vector<monInfo>& mons, const std::optional<bubMainRect>& main, int S);

// The nine keys in fixed order ("stop" for "rec" while recording), filtered
// by the configured items.
std::vector<std::string> bubKeys(const std::vector<std::string>& items, bool recording);

// Direction of the fan and the buttons' places for the current position: the
// fan spreads towards the centre of the nearest monitor's work area, or
// upwards when the bubble sits within 2 S of it.
void bubbleLayout(bubbleState& b, const std::vector<monInfo>& mons, const std::vector<std::string>& keys);

// -1 nothing, 0 centre, 1..n button, at client pixels.
int bubHit(const bubbleState& b, int x, int y);

// The size after a wheel delta (120 per notch): at least one pixel per
// notch, within the DPI's limits. A delta of 0 only applies the limits.
int bubWheelSize(int S, int delta, int dpi);

// What the release of the left button (or the loss of the capture) asks for.
struct bubRelease {
  enum Kind { none, dragEnd, button, centre } kind = none;
  int btn = 0;  // 1-based, for button
};
// The left button went down at client point hit (bubHit) with the cursor at
// screen point cur.
void bubPressDown(bubbleState& b, int hit, bubPoint cur);
// The cursor moved to cur while pressed on the centre: true when the bubble
// moved (a drag starts past 6 pixels and closes the fan at once).
bool bubPressMove(bubbleState& b, bubPoint cur);
// The button came up over client point hit. Acts only while pressed; the
// press state is taken and cleared first.
bubRelease bubPressUp(bubbleState& b, int hitAtRelease);
// The capture went elsewhere mid-press: the press ends with no action, but a
// drag keeps the place it reached (dragEnd).
bubRelease bubCaptureLost(bubbleState& b);

}  // namespace qm
