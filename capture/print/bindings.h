#pragma once
// The hotkey and mouse bindings built from a print configuration, the
// hotkeys they register, and what the low-level mouse hook does with each
// mouse event. Pure: the Windows glue feeds events in and carries out the
// decision (swallow, pass on, post).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/print/printconfig.h"

namespace qm {

struct binding {
  unsigned mods = 0;
  unsigned vk = 0;
  int mouse = 0;
  std::string action;  // "record", "region", "window", "screen", "draw", or a tag key's mode
  std::string tag;     // tag keys only
  std::string key;     // the combination exactly as the configuration wrote it
};

// The binding at index i owns hotkey id kFirstHotkeyId + i.
inline constexpr int kFirstHotkeyId = 300;
inline constexpr unsigned modNoRepeat = 0x4000;

// "record", then, only when enabled: "region", "window", "screen", "draw" and
// one per tag key. A combination that names neither a key nor a button adds
// nothing and takes no index.
std::vector<binding> buildBindings(const printConfig& cfg);

struct hotkeyReg {
  int id;
  unsigned mods;  // with MOD_NOREPEAT
  unsigned vk;
  size_t index;   // into the binding list
};
// The hotkeys to register: every binding without a mouse button.
std::vector<hotkeyReg> hotkeyRegs(const std::vector<binding>& list);

// The mouse hook is needed while prints are on and either the modifier click
// is on or a binding names a mouse button.
bool needMouseHook(const printConfig& cfg, const std::vector<binding>& list);

// The modifiers of the click print: those "clickMod" names, Ctrl when none.
unsigned clickModifiers(const printConfig& cfg);

// A tag with its group's name, preset by a tag key for the next capture.
struct tagChoice {
  printTag tag;
  std::string group;
};
// The first tag with that id, groups and their tags in order.
std::optional<tagChoice> findTagChoice(const printConfig& cfg, const std::string& id);

// --- the mouse hook's decision ---------------------------------------------

// Mouse messages the hook sees (the Windows numbers).
inline constexpr unsigned wmLButtonDown = 0x201, wmLButtonUp = 0x202, wmMButtonDown = 0x207,
                          wmMButtonUp = 0x208, wmMouseWheel = 0x20A, wmXButtonDown = 0x20B,
                          wmXButtonUp = 0x20C;

struct mouseEvent {
  unsigned msg = 0;
  int x = 0, y = 0;
  std::uint32_t mouseData = 0;  // high word: wheel delta or side button number
  unsigned mods = 0;            // modifiers held now
};

// What the hook remembers between events; main thread only.
struct hookState {
  bool paused = false;
  bool swallowLeftUp = false;
  unsigned swallowButtonUp = 0;  // wmMButtonUp or wmXButtonUp, 0 when none
};

struct hookEnv {
  const printConfig& cfg;
  const std::vector<binding>& bindings;
  std::function<bool(int x, int y)> clickAllowed;  // clickTargetAllowed
  std::function<bool(int x, int y)> onBubble;      // bubbleUnder
};

enum class postTo { none, mainWindow, bubble };

struct hookDecision {
  bool swallow = false;
  postTo target = postTo::none;
  unsigned msg = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// code is the hook code: negative codes are passed on untouched.
hookDecision decideMouse(int code, const mouseEvent& ev, hookState& st, const hookEnv& env);

}  // namespace qm
