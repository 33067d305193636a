#pragma once
// Window and screen grabbing: the window queries the capture code shares, the
// modifier-click filter, the window print ("janela") and the monitor print
// ("tela"), the grabs behind them and the protected-print notice. Main thread,
// except the stateless window queries.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/png/capimg.h"
#include "capture/print/grabcore.h"
#include "common/win/toplevel.h"  // windowTitle

namespace qm {

// --- window queries (any thread) --------------------------------------------

// The top-level window at a screen point, 0 when none.
HWND rootWindowAt(int x, int y);
std::string windowClass(HWND h);
// Lower-case executable file name of the window's process ("x.exe"), or ""
// when the process cannot be opened.
std::string windowProc(HWND h);
// The visible frame (without invisible resize borders when the desktop
// compositor tells them), else the window rectangle.
scrRect windowRect(HWND h);

// --- filters and grabs (main thread) ---------------------------------------

// Whether a modifier click at the point may print the window under it.
bool clickTargetAllowed(int x, int y);

// The windows a snipped region shows: dominant title and program, shares.
regionResult regionWindows(int x, int y, int w, int h);

// The screen pixels of a rectangle, layered windows included; the bubble is
// kept out of it. None for an empty rectangle or when the grab fails.
std::optional<capImg> grabScreen(int x, int y, int w, int h);

// The window's own painting (covered parts included), cropped to its visible
// frame. None when it cannot be made or comes out black.
std::optional<capImg> grabWindow(HWND h);

// The window asked the system to keep it out of captures.
bool protectedWin(HWND h);

// Logs a refused black or protected print and, at most once per 4 s, tells
// the user how to fix it in a tray balloon.
void noteProtected(const std::string& proc);

// The window print and the monitor print at a screen point; each hands its
// image to the after-capture step.
void captureWindowAt(int x, int y);
void captureMonitorAt(int x, int y);

struct dibSection {
  HBITMAP bmp = nullptr;  // null on failure
  std::uint8_t* bits = nullptr;
};
// A 32-bpp top-down DIB section of w x h, filled from init when given
// (w * h * 4 bytes).
dibSection makeDIB(HDC dc, int w, int h, const void* init = nullptr);

// --- what grabbing needs from features that arrive separately --------------

// Where captureWindowAt and captureMonitorAt hand their image (the
// after-capture step): image, and the screen point for the tag menu. The
// image is handed over, not copied: its pixels go on to the save task.
using captureSink = std::function<void(capImg img, int x, int y)>;
void setCaptureSink(captureSink sink);
// Hands an image to the sink (the picker's print goes the same way).
void deliverCapture(capImg img, int x, int y);

// The program's own floating windows that grabs and the window list look
// through. Owners register a window when they create it and clear it (null)
// when they destroy it.
enum class floatingWnd { bubble, card, snip, recLabel };
void setFloatingWindow(floatingWnd which, HWND h);
HWND floatingWindow(floatingWnd which);

// Hides the bubble from a screen grab when it would show in it; the function
// it returns puts the bubble back (may be empty).
using grabHider = std::function<std::function<void()>()>;
void setGrabHider(grabHider hide);

// How protectedWin asks a window's display affinity: false when the call
// fails. Null means the system has no such call. Defaults to the system's.
using affinityQuery = std::function<bool(HWND, DWORD* affinity)>;
void setAffinityQuery(affinityQuery q);
affinityQuery systemAffinityQuery();

}  // namespace qm
