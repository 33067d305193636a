/*
 * Parses the configured combinations into one ordered list, then derives from it the hotkeys to
 * register, the need for a mouse hook and the answer to a mouse event. A binding's position links
 * these steps: it gives the hotkey id and travels as wParam of msgRunBinding, so the list must
 * keep its order while either is in use. decideMouse carries a swallowed press over to its release
 * through hookState.
 */
#include "capture/print/bindings.h"

#include "capture/print/keynames.h"
#include "common/messages.h"

namespace qm {

std::vector<binding> buildBindings(const printConfig& cfg) {
  std::vector<binding> out;
  auto add = [&](const std::string& text, std::string action, std::string tag) {
    combo c = parseCombo(text);
    if (!c.found) return;
    out.push_back({c.mods, c.vk, c.mouse, std::move(action), std::move(tag), text});
  };
  add(cfg.hotRecord, "record", "");
  if (!cfg.enabled) return out;
  add(cfg.hotRegion, "region", "");
  add(cfg.hotWindow, "window", "");
  add(cfg.hotScreen, "screen", "");
  add(cfg.hotDraw, "draw", "");
  if (cfg.tagKeys)
    for (const tagKey& k : *cfg.tagKeys) add(k.key, k.mode.empty() ? "window" : k.mode, k.tag);
  return out;
}

std::vector<hotkeyReg> hotkeyRegs(const std::vector<binding>& list) {
  std::vector<hotkeyReg> out;
  // i counts mouse bindings too, so ids can have gaps: with a mouse button at index 1, indexes 0
  // and 2 get ids 300 and 302.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].mouse == 0) out.push_back({kFirstHotkeyId + static_cast<int>(i), list[i].mods | modNoRepeat, list[i].vk, i});
  return out;
}

bool needMouseHook(const printConfig& cfg, const std::vector<binding>& list) {
  if (!cfg.enabled) return false;
  if (cfg.ctrlClick) return true;
  for (const binding& b : list)
    if (b.mouse != 0) return true;
  return false;
}

unsigned clickModifiers(const printConfig& cfg) {
  unsigned m = parseCombo(cfg.clickMod).mods;
  return m ? m : modCtrl;
}

std::optional<tagChoice> findTagChoice(const printConfig& cfg, const std::string& id) {
  if (!cfg.groups) return std::nullopt;
  for (const printGroup& g : *cfg.groups) {
    if (!g.tags) continue;
    for (const printTag& t : *g.tags)
      if (t.id == id) return tagChoice{t, g.name};
  }
  return std::nullopt;
}

hookDecision decideMouse(int code, const mouseEvent& ev, hookState& st, const hookEnv& env) {
  hookDecision d;
  if (code < 0 || st.paused) return d;
  switch (ev.msg) {
    case wmLButtonDown:
      if (env.cfg.ctrlClick && ev.mods == clickModifiers(env.cfg) && env.clickAllowed && env.clickAllowed(ev.x, ev.y)) {
        // The release is swallowed later as well, or the program under the pointer would get an up
        // without its down.
        st.swallowLeftUp = true;
        // Coordinates can be negative and are zero-extended: on a 64-bit build -1 travels as
        // 0xFFFFFFFF, so the receiver must narrow to 32 bits to recover the sign.
        d = {true, postTo::mainWindow, msgClickPrint, static_cast<std::uint32_t>(ev.x),
             static_cast<std::intptr_t>(static_cast<std::uint32_t>(ev.y))};
      }
      return d;
    case wmLButtonUp:
      if (st.swallowLeftUp) {
        st.swallowLeftUp = false;
        d.swallow = true;
      }
      return d;
    case wmMButtonDown:
    case wmXButtonDown: {
      int button = ev.msg == wmMButtonDown ? mouseMiddle : ((ev.mouseData >> 16) == 2 ? mouseX2 : mouseX1);
      for (size_t i = 0; i < env.bindings.size(); ++i) {
        const binding& b = env.bindings[i];
        // Modifiers must match exactly, and the first match wins when two bindings share a
        // combination.
        if (b.mouse == button && b.mods == ev.mods) {
          st.swallowButtonUp = ev.msg == wmMButtonDown ? wmMButtonUp : wmXButtonUp;
          return {true, postTo::mainWindow, msgRunBinding, i, 0};
        }
      }
      return d;
    }
    case wmMButtonUp:
    case wmXButtonUp:
      if (st.swallowButtonUp == ev.msg) {
        st.swallowButtonUp = 0;
        d.swallow = true;
      }
      return d;
    case wmMouseWheel:
      if ((ev.mods & modCtrl) && env.onBubble && env.onBubble(ev.x, ev.y)) {
        // The high word is signed: 0xFF88 becomes -120, and the casts below keep that sign at
        // pointer width.
        auto delta = static_cast<std::int16_t>(ev.mouseData >> 16);
        d = {true, postTo::bubble, msgBubbleWheel, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(delta)), 0};
      }
      return d;
    default:
      return d;
  }
}

}  // namespace qm
