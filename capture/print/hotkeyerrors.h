#pragma once
// The combinations whose hotkey registration failed at the last apply.
#include <string>
#include <vector>

namespace qm {

void setHotkeyErrors(std::vector<std::string> list);
// A copy; always a list, empty when every registration succeeded.
std::vector<std::string> getHotkeyErrors();

}  // namespace qm
