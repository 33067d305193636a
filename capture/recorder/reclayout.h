#pragma once
// Where the REC overlay goes and what its label says: the frame's four bars
// just outside a recorded area and the label's place beside it.
#include <array>
#include <cstdint>
#include <string>

namespace qm {

struct recBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const recBox&) const = default;
};

inline constexpr int kRecLabelW = 300, kRecLabelH = 28, kRecBar = 3;

// Top, bottom, left and right bars, 3 pixels thick, around the area.
std::array<recBox, 4> recBars(int x, int y, int w, int h);

// The label's top-left corner. monTop and monBottom: the full rectangle of
// the monitor nearest to (x, y) (an area only).
struct recPoint {
  int x = 0, y = 0;
  bool operator==(const recPoint&) const = default;
};
recPoint recLabelPos(int x, int y, int w, int h, bool whole, int monTop, int monBottom);

// "REC m:ss   ·   <key> para parar"; an empty key reads "Alt+Shift+R".
std::string recLabelText(std::int64_t secs, const std::string& hotRecord);

}  // namespace qm
