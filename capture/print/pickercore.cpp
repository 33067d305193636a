/*
 * Judges windows from facts the caller has collected, in two independent tests:
 * passesCandidateRules drops windows that are hidden, too small or part of the shell, and
 * isOverlayFacts recognises those lying over others. Neither keeps state, and the overlay test
 * leaves its callbacks for last.
 */
#include "capture/print/pickercore.h"

#include <algorithm>
#include <string>

#include "common/utf.h"

namespace qm {

const std::array<std::string_view, 17>& overlayClasses() {
  static constexpr std::array<std::string_view, 17> list = {
      "CEF-OSC-WIDGET",
      "NVOpenGLPbuffer",
      "AMDDVROVERLAYWINDOWCLASS",
      "RTSS",
      "GameBar",
      "XboxGameBar",
      "DiscordOverlay",
      "SteamOverlay",
      "Windows.UI.Composition.DesktopWindowContentBridge",
      "ApplicationManager_ImmersiveShellWindow",
      "ForegroundStaging",
      "MultitaskingViewFrame",
      "EdgeUiInputTopWndClass",
      "NativeHWNDHost",
      "Shell_InputSwitchTopLevelWindow",
      "TopLevelWindowForOverflowXamlIsland",
      "XamlExplorerHostIslandWindow",
  };
  return list;
}

// On a monitor from 0 to 1920, a rectangle from 2 to 1918 still covers the width and one ending at
// 1917 does not. Reaching beyond the monitor also counts.
bool coversMonitor(const scrRect& r, const scrRect& m) {
  return r.left <= m.left + 2 && r.top <= m.top + 2 && r.right >= m.right - 2 && r.bottom >= m.bottom - 2;
}

bool isOverlayFacts(const overlayFacts& f) {
  if (f.exStyle & exTransparent) return true;  // click-through
  // Both styles are required; a window with only one of them goes on to the later rules.
  if ((f.exStyle & exNoActivate) && (f.exStyle & exToolWindow)) return true;
  for (std::string_view c : overlayClasses())
    if (iequalsAscii(c, f.cls)) return true;
  std::string lower = asciiLower(f.cls);
  if (lower.find("overlay") != std::string::npos || lower.find("gamebar") != std::string::npos) return true;
  bool blankTitle = f.title.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // The conditions run from cheap to costly, so the monitor is asked about only for an untitled
  // topmost or layered window. An unset callback counts as not covering.
  if ((f.exStyle & (exTopmost | exLayered)) && blankTitle && f.coversItsMonitor && f.coversItsMonitor()) return true;
  if ((f.exStyle & exLayered) && f.layered) {
    // An almost invisible layer.
    if (auto a = f.layered(); a && (a->flags & lwaAlpha) && a->alpha < 8) return true;
  }
  return false;
}

bool passesCandidateRules(const candidateFacts& f) {
  if (!f.visible || f.iconic || f.ownFloating || f.cloaked) return false;
  static constexpr std::string_view shell[] = {"Progman", "WorkerW", "Shell_TrayWnd", "Shell_SecondaryTrayWnd",
                                               "QuillmarkRecFrame"};
  // Unlike the overlay classes, these are compared with case.
  if (std::find(std::begin(shell), std::end(shell), f.cls) != std::end(shell)) return false;
  if (f.frame.width() < 60 || f.frame.height() < 40) return false;
  // A tool window needs at least 220 x 160 unless it also carries exAppWindow: 200 x 300 is
  // refused without that style and passes with it.
  if ((f.exStyle & exToolWindow) && !(f.exStyle & exAppWindow) && (f.frame.width() < 220 || f.frame.height() < 160))
    return false;
  return true;
}

}  // namespace qm
