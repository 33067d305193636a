#pragma once
// Calls from the hotkeys, the print handler, the after-capture step and the
// recorder's messages into the other capture rooms (grabbing, the snip
// overlay, the bubble, the tray, the clipboard, the result card, the
// recorder), in one table so that the Windows tests can stand in for them.
// It is how a room reaches one above it: the table is declared here, in the
// lowest room that calls through it, and the feature's top fills it at
// start-up (capture/win/defaultlinks.h). An empty entry is a call left out.
#include <windows.h>

#include <functional>
#include <string>

#include "capture/png/capimg.h"
#include "capture/print/saveprint.h"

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
  std::function<bool()> cardReady;                 // a print may go to the result card
  std::function<void(const printRec&)> toCard;     // puts it there and shows the card
};

// Main thread: empty until installCaptureLinks() (capture/win/defaultlinks.h)
// fills it; tests put stand-ins in it.
captureLinks& links();

// A popup menu (the tag menu or one of the bubble's) is being tracked, so
// the bubble does not raise itself over it. Main thread only.
bool& popupMenuOpen();

}  // namespace qm
