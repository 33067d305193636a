#pragma once
// "/api/window/front" and "/api/window/topmost": the page finds one of its
// windows by a mark in its title and brings it forward or pins it. The window
// calls come from the host through WindowOps, installed at start-up.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http.h"

namespace qm {

struct WindowOps {
  // One enumeration of the top-level windows (under the enumeration lock):
  // the first visible window, in z-order, whose title contains mark; 0 for none.
  std::uintptr_t (*findOnce)(const std::string& mark) = nullptr;
  // Pins the window above the others (on) or releases it, without activating it.
  void (*setTopmost)(std::uintptr_t wnd, bool on) = nullptr;
};
void setWindowOps(WindowOps ops);

inline constexpr int kSearchTries = 25;
inline constexpr std::chrono::milliseconds kSearchPause{80};
inline constexpr size_t kWindowBodyLimit = 4096;

// 6 to 40 bytes.
bool validMark(std::string_view mark);
// Up to 25 enumerations 80 ms apart (about 2 s); 0 when none found the mark.
std::uintptr_t searchWindow(const std::string& mark);

void handleWindowFront(Call& c);
void handleWindowTopmost(Call& c);

}  // namespace qm
