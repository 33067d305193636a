#pragma once
// Where every print ends on the main thread: the black-image check, the tag
// (a tag key's preset, the tag menu or none), the beep, and the background
// save.
#include <optional>

#include "capture/png/capimg.h"
#include "capture/print/bindings.h"
#include "capture/print/printconfig.h"
#include "capture/print/tagmenu.h"

namespace qm {

// Main thread. (x, y) is where the tag menu opens, in screen pixels.
void afterCapture(capImg img, int x, int y);

// The tag a tag key preset for the next capture; main thread only.
std::optional<tagChoice>& tagChoicePending();

// The modifiers of the hotkey or click that started the coming capture
// (0 for the page, timers, the bubble and the tray). Shift inverts "askTag"
// only when it is not one of them. Main thread only.
void setCaptureTrigger(unsigned mods);

// The tag menu at (x, y) for cfg; main thread, modal.
tagMenuResult tagMenu(int x, int y, const printConfig& cfg);

// Ends a page-requested print that minimised the notebook: the notebook
// comes back (not in the browser fallback).
void restoreIfDirect();

}  // namespace qm
