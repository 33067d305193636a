#pragma once
// Calls from the hotkeys, the print handler and the after-capture step into
// the other capture features (grabbing, the snip overlay, the bubble, the
// tray, the clipboard, the result card, the recorder), in one table so that
// the Windows tests can stand in for them. A feature that is not built yet
// has no entry: its call is left out and logged where a user would miss it.
#include <windows.h>

#include <functional>
#include <string>

#include "capture/capimg.h"
#include "capture/saveprint.h"

namespace qm {

struct captureLinks {
  std::function<void(int x, int y)> captureWindowAt;
  std::function<void(int x, int y)> captureMonitorAt;
  std::function<void(bool recordMode)> startSnipMode;
  std::function<void()> recHotkey;
  std::function<bool(int x, int y)> clickTargetAllowed;
  std::function<bool(const capImg&)> mostlyBlack;
  std::function<void(const std::string& proc)> noteProtected;
  std::function<void()> bubbleSync;
  std::function<bool(int x, int y)> bubbleUnder;
  std::function<HWND()> bubbleWindow;
  std::function<void()> bubbleRecChanged;
  std::function<void(bool on)> bubSetShowCap;
  std::function<void()> bubbleShowHere;
  std::function<bool()> recRunning;
  std::function<void()> trayAdd;
  std::function<void()> trayRemove;
  std::function<void()> snipCardShow;
  std::function<void()> snipCardHide;
  // Save task side (any thread).
  std::function<Result<pngFile>(const capImg&, const LocalTime&)> writePrintPNG;
  std::function<void(const capImg&)> copyToClipboard;
  std::function<void(const std::string& file, const std::string& dir)> copyToPC;
};

// The features' real functions where they are built; the rest stay empty.
captureLinks defaultLinks();
// Main thread: starts as defaultLinks(); tests put stand-ins in it.
captureLinks& links();

// A popup menu (the tag menu or one of the bubble's) is being tracked, so
// the bubble does not raise itself over it. Main thread only.
bool& popupMenuOpen();

}  // namespace qm
