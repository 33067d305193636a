#pragma once
// Windows' side of the monitor list (common/monitors.h).
#include <optional>
#include <string>
#include <vector>

#include "common/monitors.h"

namespace qm {

// Every display monitor now, sorted into list order.
std::vector<monInfo> enumMonitors();
// Placement of a reminder window opened at address (main thread).
std::optional<ReminderRect> reminderRect(const std::string& address, int width, int height);

}  // namespace qm
