#pragma once
// Which top-level windows are print targets and which are overlays (game
// bars, driver and chat overlays, shell surfaces) that a window print must
// look through. The Windows side (capture/print/win/picker.cpp) reads each window's
// facts and asks these rules.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/print/grabcore.h"

namespace qm {

// Extended window styles (the Windows values).
inline constexpr std::uint32_t exTopmost = 0x8, exTransparent = 0x20, exToolWindow = 0x80, exAppWindow = 0x40000,
                               exLayered = 0x80000, exNoActivate = 0x8000000;
inline constexpr std::uint32_t lwaAlpha = 2;

// Window classes that are always overlays, compared ignoring case.
const std::array<std::string_view, 17>& overlayClasses();

// The rectangle covers the monitor, with 2 pixels of tolerance on each side.
bool coversMonitor(const scrRect& r, const scrRect& monitor);

struct layeredAttrs {
  std::uint32_t flags = 0;  // LWA_*
  int alpha = 255;
};

// The facts isOverlayFacts needs; the two costly ones are asked only when a
// rule reaches them.
struct overlayFacts {
  std::string_view cls;
  std::string_view title;
  std::uint32_t exStyle = 0;
  std::function<bool()> coversItsMonitor;                // coversMonitor of the frame
  std::function<std::optional<layeredAttrs>()> layered;  // none when unavailable or failed
};
bool isOverlayFacts(const overlayFacts& f);

// One top-level window as the enumeration sees it.
struct candidateFacts {
  bool visible = false;
  bool iconic = false;
  bool ownFloating = false;  // the bubble, the REC label, the snip overlay
  bool cloaked = false;
  std::string_view cls;
  scrRect frame;
  std::uint32_t exStyle = 0;
};
// Whether the window may be listed, before the overlay test (which runs last,
// on windows that pass).
bool passesCandidateRules(const candidateFacts& f);

}  // namespace qm
