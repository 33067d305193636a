#pragma once
// The bubble: the program's floating action button, a layered, topmost,
// never-activated window of its own. Main thread only, except where said.
#include <windows.h>

#include <cstdint>

#include "capture/bubble/bubblemenu.h"
#include "capture/bubble/bubblemodel.h"

namespace qm {

// Creates, refreshes or destroys the bubble after the print configuration
// changed. The first call of the run reads the position file.
void bubbleSync();
// The bubble or one of its open buttons is at the screen point.
bool bubbleUnder(int x, int y);
HWND bubbleWindow();
// Redraws for the recorder's state ("rec" or "stop", the centre image).
void bubbleRecChanged();
// Shows the bubble in screen captures and recordings or not, and stores it.
void bubSetShowCap(bool on);
// Shows the bubble beside the notebook, even when the configuration hides it.
void bubbleShowHere();
// The status as it is now; also published for the server's tasks.
bubStatusRec bubbleStatus();

LRESULT CALLBACK bubbleProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

// The bubble's window timers.
enum bubTimer : UINT_PTR {
  timerBubClose = 21,
  timerBubAnim = 22,
  timerBubRaise = 23,
  timerBubRaiseSoon = 24,
  timerBubRecord = 25,  // the record action, 120 ms after the click
};

// For the bubble's own files and its tests.
bubbleState& bubState();
void bubbleCreate();
void bubbleDestroy();
void bubbleLayoutNow();
void bubblePaint();
void bubbleSavePos();
void bubSetOpen(bool open);
void bubAction(const std::string& key);
void bubRaise();
// S changed (clamped here); W follows and the scaled images go.
void bubbleResized(int S);
void bubAttention();
bool bubRecording();
// The menu as TrackPopupMenu gets it (the caller destroys it).
HMENU buildBubbleMenu(const printConfig& cfg, bool recording, std::int64_t recSecs, bool showCap);
// Runs the menu at the cursor and carries out the choice.
void bubbleMenu();

}  // namespace qm
