/*
 * Checks how shortcut text is turned into modifiers, a key code and a mouse button. The first test
 * walks the name table for size, duplicates and letter case, then looks up a sample of codes. The
 * second feeds whole shortcut strings to the parser and compares each part of the result. The
 * tests share no state.
 */
#include "capture/print/keynames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm {
namespace {

TEST(KeyNames, TableHoldsTheThirtyNineNames) {
  auto names = keyNames();
  ASSERT_EQ(names.size(), 39u);
  // Inserting a name that is already in the set reports false, so a duplicate fails with that name
  // printed.
  std::set<std::string_view> seen;
  for (const keyName& k : names) {
    EXPECT_TRUE(seen.insert(k.name).second) << k.name;
    EXPECT_EQ(std::string(k.name), [&] {
      std::string s(k.name);
      // The cast matters because tolower is undefined for negative char values.
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }()) << "names are lower case";
  }
  struct Want {
    const char* name;
    unsigned vk;
  };
  // Codes may repeat though names may not: three of these names give 44.
  const Want spot[] = {{"printscreen", 44}, {"prtsc", 44},       {"print", 44},     {"escape", 27},
                       {"backspace", 8},    {"scrolllock", 145}, {"pgdn", 34},      {"num*", 106},
                       {"num-", 109},       {"num.", 110},       {"num/", 111},     {"numadd", 107},
                       {"medianext", 176},  {"mediaprev", 177},  {"mediaplay", 179}, {"volumemute", 173},
                       {"capslock", 20},    {"pause", 19},       {"insert", 45},    {"del", 46}};
  for (const Want& w : spot) {
    auto it = std::find_if(names.begin(), names.end(), [&](const keyName& k) { return k.name == w.name; });
    // Stops the test before the end iterator would be dereferenced below.
    ASSERT_NE(it, names.end()) << w.name;
    EXPECT_EQ(it->vk, w.vk) << w.name;
  }
}

TEST(ParseCombo, Grammar) {
  struct Case {
    const char* text;
    unsigned mods;
    unsigned vk;
    int mouse;
    bool found;
  };
  // Function key n is 111 + n, so F12 gives 123 and F24 gives 135, while a lone F is the letter,
  // 70. Numpad digit n is 96 + n. In every row, found is true exactly when a key or button was
  // set; modifiers are reported even without one.
  const Case cases[] = {
      {"", 0, 0, 0, false},
      {"   ", 0, 0, 0, false},
      {"Alt+Shift+W", modAlt | modShift, 'W', 0, true},
      {"  ctrl + ALT + s ", modCtrl | modAlt, 'S', 0, true},
      {"Control+Win+F12", modCtrl | modWin, 123, 0, true},
      {"Ctrl+Shift", modCtrl | modShift, 0, 0, false},  // modifiers only
      {"Ctrl++", modCtrl, 187, 0, true},
      {"+", 0, 187, 0, true},
      {"vk65", 0, 65, 0, true},
      {"VK1", 0, 1, 0, true},
      {"vk254", 0, 254, 0, true},
      {"vk255", 0, 0, 0, false},
      {"vk0", 0, 0, 0, false},
      {"vkx", 0, 0, 0, false},
      {"num7", 0, 103, 0, true},
      {"Num0", 0, 96, 0, true},
      {"num10", 0, 0, 0, false},
      {"F", 0, 70, 0, true},
      {"f1", 0, 112, 0, true},
      {"F24", 0, 135, 0, true},
      {"F25", 0, 0, 0, false},
      {"f0", 0, 0, 0, false},
      {"7", 0, '7', 0, true},
      {"PrtSc", 0, 44, 0, true},
      {"Alt+Print", modAlt, 44, 0, true},
      {"Num*", 0, 106, 0, true},
      {"ctrl+num-", modCtrl, 109, 0, true},
      {"mouse4", 0, 0, mouseX1, true},
      {"MouseX1", 0, 0, mouseX1, true},
      {"Ctrl+mouse5", modCtrl, 0, mouseX2, true},
      {"mousex2", 0, 0, mouseX2, true},
      {"mouse3", 0, 0, mouseMiddle, true},
      {"MouseMiddle", 0, 0, mouseMiddle, true},
      {"Ctrl++mouse4", modCtrl, 187, mouseX1, true},  // a key and a button together
      {"a+b", 0, 'B', 0, true},                        // a later key replaces an earlier one
      {"mouse4+mouse5", 0, 0, mouseX2, true},
      {"Alt+foo", modAlt, 0, 0, false},                 // unknown names are ignored
      {"Alt+foo+Q", modAlt, 'Q', 0, true},
      {"Shift+é", modShift, 0, 0, false},
      {"ctrl+ctrl+x", modCtrl, 'X', 0, true},
  };
  for (const Case& k : cases) {
    combo c = parseCombo(k.text);
    // All four fields are compared in failing rows too, so a half-parsed key left in the result
    // would show.
    EXPECT_EQ(c.mods, k.mods) << '"' << k.text << '"';
    EXPECT_EQ(c.vk, k.vk) << '"' << k.text << '"';
    EXPECT_EQ(c.mouse, k.mouse) << '"' << k.text << '"';
    EXPECT_EQ(c.found, k.found) << '"' << k.text << '"';
  }
}

}  // namespace
}  // namespace qm
