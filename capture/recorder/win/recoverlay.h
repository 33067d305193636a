#pragma once
// The REC overlay: a red frame of four thin bars around a recorded area and
// a small dark label with a red dot, the running time and the stop key.
// Layered, topmost, never activated, transparent to the mouse and left out
// of screen captures. Main thread only.
#include <windows.h>

#include <array>

namespace qm {

// Shows the overlay for a recorded rectangle (whole: a whole monitor, which
// gets no frame); any earlier overlay goes first.
void recShowOverlay(int x, int y, int w, int h, bool whole);
// Removes whatever overlay windows exist.
void recHideOverlay();
// Bars top, bottom, left, right and the label; null where absent.
const std::array<HWND, 5>& recOverlay();

inline constexpr const wchar_t* kRecFrameClass = L"QuillmarkRecFrame";
inline constexpr const wchar_t* kRecLabelClass = L"QuillmarkRecLabel";

}  // namespace qm
