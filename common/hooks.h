#pragma once
// What the ground floor reaches above it. The host fills these in at
// start-up (host/win/main.cpp), before the server starts; tests fill them
// with recorders. An empty one answers its neutral value.
//
// Every floor that must call up has one such record of its own
// (commonHooks here, captureHooks in capture/snip/hooks.h): nothing else reaches up.
// Inside capture/, a room reaches a room above it the same way, through the
// links table the feature's top fills (capture/print/win/links.h).
#include <cstdint>
#include <vector>

namespace qm {

struct monInfo;

struct CommonHooks {
  // Posts a private message to the main window from any thread; false when
  // it was not posted (no window yet).
  bool (*postMain)(unsigned msg, std::uintptr_t w, std::intptr_t l) = nullptr;
  // The display monitors now, in list order (empty without it).
  std::vector<monInfo> (*monitors)() = nullptr;
  // Runs before a window of this program is brought forward: the main window
  // leaves its splash shape first.
  void (*beforeForeground)(std::uintptr_t hwnd) = nullptr;
};

CommonHooks& commonHooks();

}  // namespace qm
