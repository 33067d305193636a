// The native build has no poker rooms to find: no processes, no windows.
#include <chrono>

#include "capture/rooms/pokerrooms.h"

namespace qm {

pokerSys systemPokerSys() {
  pokerSys s;
  s.processes = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
  s.windows = [](const std::function<void(const roomWindow&)>&) {};
  s.procName = [](std::uint32_t) { return std::string(); };
  s.nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  return s;
}

}  // namespace qm
