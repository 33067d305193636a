#pragma once
// The rules of window and screen grabbing that need no window system: the
// modifier-click filter, which windows make up a snipped region, cropping,
// the two black tests and the protected-print notice. The Windows side
// (capture/print/win/grab.cpp) feeds them what it reads from the screen.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/png/capimg.h"
#include "capture/print/printconfig.h"

namespace qm {

// A rectangle in screen pixels, right and bottom exclusive.
struct scrRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }
  bool operator==(const scrRect&) const = default;
};

// --- the modifier-click filter ----------------------------------------------

// Programs a modifier click never prints when the configuration names no
// exception list of its own: this program, the shell, browsers and office
// programs, where Ctrl+click already means something.
const std::vector<std::string>& builtinClickExclusions();

// Lower case for program names: ASCII and the accented Latin-1 capitals.
std::string lowerName(std::string_view s);

// Menus, the desktop, the snip overlay and the taskbars.
bool clickClassRefused(std::string_view cls);

// The program filter of the click print for the lower-case file name proc:
// "onlyProcs" when it has entries (an entry equal to or contained in proc
// allows), else "exceptProcs" or, when that is absent, the built-in list
// (an entry equal to proc refuses).
bool procFilterAllows(const printConfig& cfg, std::string_view proc);

// --- which windows a snipped region shows ---------------------------------

inline constexpr int kRegionCols = 24;
inline constexpr int kRegionRows = 16;
inline constexpr int kRegionSamples = kRegionCols * kRegionRows;  // 384

struct regionPoint {
  int x = 0, y = 0;
};
// The cell centres of a 24 x 16 grid over the region, row by row.
std::vector<regionPoint> regionSamplePoints(int x, int y, int w, int h);

struct regionWinInfo {
  std::string title;
  std::string cls;
  std::string proc;
  scrRect frame;
};

// What regionWindowsWith asks of the window system.
struct regionEnv {
  std::function<std::uintptr_t(int x, int y)> rootAt;   // top-level window at a point, 0 for none
  std::function<bool(std::uintptr_t)> skip;             // the result card and the bubble
  std::function<regionWinInfo(std::uintptr_t)> describe;
};

struct regionResult {
  std::string title;  // the dominant window's, or empty
  std::string proc;
  std::vector<winShare> shares;  // at most 5, largest share first
};

// A window's frame clipped to the region, relative to its top-left corner,
// as x, y, width, height (width and height at least 0).
std::array<int, 4> clipToRegion(const scrRect& frame, int x, int y, int w, int h);

// Samples the region, counts the windows, keeps the five most seen and names
// the dominant one: at least half of the samples and either alone or at
// least twice the second's share. Equal counts keep the order first seen.
regionResult regionWindowsWith(int x, int y, int w, int h, const regionEnv& env);

// --- images -------------------------------------------------------------------

// The part of img inside [x, x+w) x [y, y+h): pixels only (title, program,
// mode and windows are not copied); none when nothing is left.
std::optional<capImg> crop(const capImg& img, int x, int y, int w, int h);

// Sets the alpha byte of every BGRA pixel to 255.
void setOpaque(std::vector<std::uint8_t>& pix);

// A window grab is unusable when more than 96 % of the pixels sampled (every
// 97th, channels below 3) are black: windows that do not paint on request.
bool grabLooksBlack(const std::uint8_t* pix, std::size_t len);

// The after-capture test: at least 98 % of about 40,000 samples (every 61st
// pixel for smaller images, channels below 4) are black. Never for images of
// fewer than 64 pixels.
bool mostlyBlack(const capImg& img);

// A window may be printed through the window's own painting only up to this
// size in each direction; beyond it the screen is used.
inline constexpr int kMaxGrabSide = 10000;
bool grabbableSize(int w, int h);

// Where the visible frame lies inside the window's full rectangle, for the
// crop after a window grab: x, y relative to the window, the frame's size.
std::array<int, 4> frameWithin(const scrRect& window, const scrRect& frame);

// The window's own image is larger than its frame by more than 40 pixels in a
// direction (the frame crop failed): the screen pixels of the frame serve
// better.
bool screenBeatsWindowImage(const scrRect& frame, int imgW, int imgH);

// --- the protected-print notice -------------------------------------------------

inline constexpr std::int64_t kProtectedNoticeGapMs = 4000;

struct balloonText {
  std::string title;
  std::string text;
};

// "A sala" or "A sala (name)" with proc lower-cased and a final ".exe" dropped.
std::string protectedSubject(std::string_view proc);

// Logs the refused print; returns the balloon to show unless one was shown
// less than 4 s ago (then nothing else changes). Showing one records its time
// and the program for protectedInfo.
std::optional<balloonText> protectedNotice(std::string_view proc, std::int64_t nowMs);

struct protectedNote {
  std::int64_t at = 0;  // Unix ms of the last balloon, 0 before the first
  std::string proc;     // the program named in it, as given
};
// The last protected-print balloon; any thread.
protectedNote protectedInfo();
// Forgets it (tests).
void protectedReset();

}  // namespace qm
