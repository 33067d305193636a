#pragma once
// Private window messages of the main window (WM_APP = 0x8000) and the main
// window's timer ids. The numbers are fixed: other processes (a second start)
// post some of them.
#include <cstdint>

namespace qm {

inline constexpr unsigned kWmApp = 0x8000;
inline constexpr unsigned kWmClose = 0x0010;

enum Msg : unsigned {
  msgStartWebView = kWmApp + 1,
  msgCloseOk = kWmApp + 2,
  msgQuit = kWmApp + 3,
  msgWebViewFailed = kWmApp + 4,
  msgClickPrint = kWmApp + 20,
  msgPrintConfigChanged = kWmApp + 21,
  msgTrayCallback = kWmApp + 22,
  msgPrintSnip = kWmApp + 23,
  msgShowMain = kWmApp + 24,
  msgRunBinding = kWmApp + 25,
  msgPrintPause = kWmApp + 26,
  msgRecCommand = kWmApp + 27,
  msgRecFinished = kWmApp + 28,
  msgBubbleWheel = kWmApp + 30,
  msgBubbleShow = kWmApp + 31,
  msgBubbleCapture = kWmApp + 32,
  msgSnipCardShow = kWmApp + 33,
  msgSnipCardHide = kWmApp + 34,
  msgNewPrint = kWmApp + 35,
  msgFrontWindow = kWmApp + 47,
  msgOpenMemotab = kWmApp + 48,
  msgSplashDone = kWmApp + 60,
  msgCardGrab = kWmApp + 77,
};

enum Timer : unsigned {
  timerCloseGrace = 1,
  timerByeAnim = 5,
  timerSnip = 7,
  timerScreenShot = 8,
  timerRecordToggle = 9,
  timerNewPrint = 10,
  timerSplash = 61,
  timerPopFlush = 76,  // the popups' save before the program's windows go
};

inline constexpr unsigned kCloseGraceMs = 4500;
inline constexpr unsigned kByeAnimMs = 1900;
inline constexpr unsigned kSplashMs = 9000;
inline constexpr unsigned kPopFlushMs = 450;

// Posts a message to the main window from any thread, through
// commonHooks().postMain (common/hooks.h); false when nothing posted it.
using PostFn = bool (*)(unsigned msg, std::uintptr_t w, std::intptr_t l);
bool postMain(unsigned msg, std::uintptr_t w = 0, std::intptr_t l = 0);

}  // namespace qm
