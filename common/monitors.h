#pragma once
// Monitors as the page sees them: a fixed order (left edge, then top edge),
// the "/api/monitors" answer, and where a reminder window goes. The list
// itself comes from the host (EnumDisplayMonitors on Windows) through
// commonHooks().monitors; without it the list is empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qm {

struct MonRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct monInfo {
  std::uintptr_t h = 0;  // HMONITOR
  MonRect Mon;           // the monitor in screen pixels
  MonRect Work;          // its work area (without the taskbar)
  bool Primary = false;
  std::string Name;      // device name, e.g. "\\.\DISPLAY1"
  double Scale = 1;      // effective DPI / 96
};

// The monitors now (commonHooks().monitors), in list order; each call builds a list of its own.
std::vector<monInfo> monitors();

// Stable sort by the left edge, then the top edge.
void sortMonitors(std::vector<monInfo>& list);
// The "/api/monitors" answer for a list in list order.
Json monitorsJson(const std::vector<monInfo>& list);

struct ReminderRect {
  int left = 0, top = 0, width = 0, height = 0;  // outer size in pixels
};
// The first value of the query parameter "mon" of address as a whole
// number; 0 when absent or not a number.
long long monParam(std::string_view address);
// Where a reminder of inner size width x height (device-independent pixels)
// goes: the bottom-right corner of the chosen monitor's work area, with a
// margin. nullopt when the list is empty.
std::optional<ReminderRect> reminderPlacement(const std::vector<monInfo>& list, std::string_view address, int width,
                                              int height);

}  // namespace qm
