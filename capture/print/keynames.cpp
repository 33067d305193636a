/*
 * Turns text such as "Ctrl+F5" into modifier bits, a virtual-key code and a mouse button.
 * parseCombo cuts the text at each plus sign, trims and lower-cases the piece, and gives it to the
 * first form that fits: modifier, mouse button, table name, then the numbered and single-character
 * forms. Modifiers add up, while a later key or button replaces an earlier one. Pieces that fit no
 * form are ignored without an error.
 */
#include "capture/print/keynames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "common/utf.h"

namespace qm {

namespace {

// Names must be lower case, because they are compared with lower-cased pieces. Several names may
// share a code, but an entry containing a plus sign could never match, since the text is split
// there.
constexpr std::array<keyName, 39> kNames{{
    {"printscreen", 44}, {"prtsc", 44},     {"print", 44},       {"space", 32},        {"tab", 9},
    {"enter", 13},       {"esc", 27},       {"escape", 27},      {"backspace", 8},     {"insert", 45},
    {"ins", 45},         {"delete", 46},    {"del", 46},         {"home", 36},         {"end", 35},
    {"pageup", 33},      {"pgup", 33},      {"pagedown", 34},    {"pgdn", 34},         {"pause", 19},
    {"scrolllock", 145}, {"up", 38},        {"down", 40},        {"left", 37},         {"right", 39},
    {"capslock", 20},    {"nummultiply", 106}, {"num*", 106},    {"numadd", 107},      {"numsubtract", 109},
    {"num-", 109},       {"numdecimal", 110}, {"num.", 110},     {"numdivide", 111},   {"num/", 111},
    {"medianext", 176},  {"mediaprev", 177}, {"mediaplay", 179}, {"volumemute", 173},
}};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number of digits only; false when empty, not digits or too large.
bool decimal(std::string_view s, int& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // from_chars reports a number too large for int through ec. It would accept a leading minus,
  // which the digit loop has already refused.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::span<const keyName> keyNames() { return kNames; }

combo parseCombo(std::string_view text) {
  combo c;
  text = trim(text);
  // Blank text must leave here: in the loop its empty piece would be taken for the plus key.
  if (text.empty()) return c;
  bool key = false;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    std::string tok = asciiLower(trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start)));
    auto setKey = [&](unsigned vk) {
      c.vk = vk;
      key = true;
    };
    int n = 0;
    if (tok.empty()) {
      // "Ctrl++" splits into "ctrl" and two empty pieces, both setting this code. "Ctrl+" has one
      // empty piece and gives the same result.
      setKey(187);  // the "+" key: "Ctrl++"
    } else if (tok == "ctrl" || tok == "control") {
      c.mods |= modCtrl;
    } else if (tok == "alt") {
      c.mods |= modAlt;
    } else if (tok == "shift") {
      c.mods |= modShift;
    } else if (tok == "win") {
      c.mods |= modWin;
    } else if (tok == "mouse4" || tok == "mousex1") {
      c.mouse = mouseX1;
    } else if (tok == "mouse5" || tok == "mousex2") {
      c.mouse = mouseX2;
    } else if (tok == "mousemiddle" || tok == "mouse3") {
      c.mouse = mouseMiddle;
    } else if (auto it = std::find_if(kNames.begin(), kNames.end(), [&](const keyName& k) { return k.name == tok; });
               it != kNames.end()) {
      setKey(it->vk);
    } else if (tok.starts_with("vk") && decimal(std::string_view(tok).substr(2), n)) {
      // "vk65" gives 65; a number outside the range, as in "vk255", sets no key.
      if (n >= 1 && n <= 254) setKey(static_cast<unsigned>(n));
    } else if (tok.size() == 4 && tok.starts_with("num") && tok[3] >= '0' && tok[3] <= '9') {
      // The numeric keypad digits follow each other from 96, so "num7" gives 103.
      setKey(96 + static_cast<unsigned>(tok[3] - '0'));
    } else if (tok.size() == 1 && ((tok[0] >= 'a' && tok[0] <= 'z') || (tok[0] >= '0' && tok[0] <= '9'))) {
      // Letter keys use the code of the capital, so "w" gives 87; digits keep their own character
      // code.
      setKey(static_cast<unsigned>(tok[0] >= 'a' ? tok[0] - 'a' + 'A' : tok[0]));
    } else if (tok.starts_with("f") && decimal(std::string_view(tok).substr(1), n)) {
      // "f1" gives 112 and "f24" gives 135. A lone "f" was already taken as a letter above.
      if (n >= 1 && n <= 24) setKey(111 + static_cast<unsigned>(n));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone do not count: "Ctrl+Shift" returns its bits with found still false.
  c.found = key || c.mouse != 0;
  return c;
}

}  // namespace qm
