#pragma once
// The dictation code's log. Silent until the dictation routes are registered
// (vozRoutes), then the program's log; every line begins "voz:" or "ditado:".
// Never log dictated text.
#include <atomic>

#include "common/log.h"

namespace qm {

std::atomic<bool>& vozLogFlag();
inline void vozLogOn() { vozLogFlag().store(true); }

template <class... A>
void vozLog(const A&... a) {
  if (vozLogFlag().load()) logln(a...);
}

}  // namespace qm
