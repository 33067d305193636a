#pragma once
// The bubble's right-button menu as a plain list of items, and its status
// answer ("/api/bubble/status").
#include <cstdint>
#include <string>
#include <vector>

#include "capture/bubble/bubblemodel.h"
#include "capture/print/printconfig.h"
#include "common/json.h"

namespace qm {

struct bubMenuItem {
  unsigned id = 0;  // 0: a separator
  std::string text;
  bool checked = false;
};

enum bubMenuId : unsigned {
  bubMenuRec = 31,
  bubMenuCrop = 32,
  bubMenuScreen = 33,
  bubMenuBook = 34,
  bubMenuVideo = 35,
  bubMenuImages = 36,
  bubMenuHide = 37,
  bubMenuSizeReset = 38,
  bubMenuWindow = 39,
  bubMenuCapture = 40,
  bubMenuDraw = 41,
  bubMenuAskTag = 43,
  bubMenuSettings = 44,
  bubMenuEquity = 45,
};

// recSecs: whole seconds since the recording started (used while recording).
std::vector<bubMenuItem> bubbleMenuItems(const printConfig& cfg, bool recording, std::int64_t recSecs, bool showCap);

// The action key of a menu command, "" for the commands that are not actions.
std::string bubMenuAction(unsigned id);

struct bubStatusRec {
  bool exists = false;
  bool visible = false;
  int x = -1, y = -1, size = 0;
  bool hidden = false;
  std::string err;
  bool off = false;
  bool showCap = false;
};
Json bubbleStatusJson(const bubStatusRec& s);

}  // namespace qm
