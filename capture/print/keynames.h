#pragma once
// Key combinations as the print configuration writes them ("Alt+Shift+W",
// "Ctrl+mouse4", "vk65", "num7", "F12") and the fixed table of key names.
#include <span>
#include <string_view>

namespace qm {

// Modifier bits as RegisterHotKey takes them.
inline constexpr unsigned modAlt = 1, modCtrl = 2, modShift = 4, modWin = 8;
// Mouse buttons a binding may name.
inline constexpr int mouseMiddle = 3, mouseX1 = 4, mouseX2 = 5;

struct keyName {
  std::string_view name;  // lower case
  unsigned vk;
};
// The 39 names, in table order.
std::span<const keyName> keyNames();

struct combo {
  unsigned mods = 0;
  unsigned vk = 0;  // 0: no key
  int mouse = 0;    // 0: no button
  bool found = false;  // a key or a button was named
};
combo parseCombo(std::string_view text);

}  // namespace qm
