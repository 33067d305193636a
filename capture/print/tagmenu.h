#pragma once
// The tag menu shown after a capture, as a plain model: the Windows glue
// turns it into a popup menu and hands the chosen id back to tagMenuChoice.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "capture/print/printconfig.h"

namespace qm {

// Command ids with a fixed meaning.
inline constexpr int tagMenuTitleId = 1;
inline constexpr int tagMenuCancelId = 2;
inline constexpr int tagMenuGeneralId = 1001;
inline constexpr int tagMenuFirstTagId = 1002;
inline constexpr int tagMenuMaxRecent = 6;

struct menuEntry {
  enum class kind { item, separator, submenu };
  kind k = kind::item;
  int id = 0;
  std::string text;  // as the menu shows it: "&" doubled where it is no mnemonic
  bool disabled = false;
  std::vector<menuEntry> children;  // submenus only
};

struct tagMenuModel {
  std::vector<menuEntry> entries;
  struct pick {
    std::string tag, label, group;
  };
  std::map<int, pick> tags;  // command id -> the tag it saves
};

// A label as a menu item text: a lone "&" would otherwise underline the next
// letter and vanish.
std::string menuText(std::string_view s);

tagMenuModel buildTagMenu(const printConfig& cfg);

struct tagMenuResult {
  bool proceed = true;
  std::string tag, label, group;  // empty: the general notebook
};
// What the chosen id means; 0 is a menu closed without a choice.
tagMenuResult tagMenuChoice(const tagMenuModel& m, int chosen);

}  // namespace qm
