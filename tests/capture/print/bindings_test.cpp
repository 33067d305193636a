/*
 * Turns small JSON configurations into binding lists and checks what is derived from them: hotkey
 * registrations, the need for a mouse hook, tag lookup and the decision on each mouse event. A
 * binding's position in the list is its identity throughout: a hotkey registers as 300 plus that
 * position, and a mouse button posts the position as wParam. The hook tests go through HookRig,
 * which keeps one hookState across events, so a press must be sent before the release it is
 * expected to swallow.
 */
#include "capture/print/bindings.h"

#include <gtest/gtest.h>

#include "capture/print/keynames.h"
#include "common/messages.h"
#include "tests/capture/print/printconfigutil.h"

namespace qm {
namespace {

using test::withJson;

// Flattens a list to action/tag/key/mods/vk/mouse; per binding, so one string comparison covers
// order, count and fields. An untagged binding leaves an empty second field, hence the double
// slash.
std::string describe(const std::vector<binding>& list) {
  std::string s;
  for (const binding& b : list)
    s += b.action + "/" + b.tag + "/" + b.key + "/" + std::to_string(b.mods) + "/" + std::to_string(b.vk) + "/" +
         std::to_string(b.mouse) + ";";
  return s;
}

TEST(Bindings, BuiltInOrderFromTheConfiguration) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;
  };
  // Modifiers add up as bits: Alt 1, Ctrl 2, Shift 4, so Alt+Shift reads 5. In "Ctrl++mouse4" the
  // second plus is itself the key (187), next to button 4. "Ctrl+Shift" names neither key nor
  // button, so t2 yields no binding and takes no position. A tag key without a mode becomes a
  // window print, and a blank hotRecord removes even the record binding.
  const Case cases[] = {
      {"defaults: record alone", "{}", "record//Alt+Shift+R/5/82/0;"},
      {"enabled with the defaults", R"({"enabled":true})",
       "record//Alt+Shift+R/5/82/0;region//Alt+Shift+S/5/83/0;window//Alt+Shift+W/5/87/0;"},
      {"every binding and tag keys in order",
       R"({"enabled":true,"hotScreen":"F9","hotDraw":"Ctrl+F10",
           "tagKeys":[{"key":"Ctrl++mouse4","tag":"t1"},{"key":"Ctrl+Shift","tag":"t2"},{"key":"F2","tag":"t3","mode":"screen"}]})",
       "record//Alt+Shift+R/5/82/0;region//Alt+Shift+S/5/83/0;window//Alt+Shift+W/5/87/0;screen//F9/0/120/0;"
       "draw//Ctrl+F10/2/121/0;window/t1/Ctrl++mouse4/2/187/4;screen/t3/F2/0/113/0;"},
      {"tag keys need enabled", R"({"tagKeys":[{"key":"F2","tag":"t3"}],"hotRecord":"  "})", ""},
      {"record keeps its text as written", R"({"hotRecord":" ctrl + r "})", "record// ctrl + r /2/82/0;"},
  };
  for (const Case& k : cases) EXPECT_EQ(describe(buildBindings(withJson(k.json))), k.want) << k.name;
}

TEST(Bindings, HotkeysSkipMouseBindingsButKeepTheirIds) {
  // Unset screen and draw hotkeys take no position, so the list is record 0, region 1, window 2
  // and the tag keys 3 and 4.
  auto list = buildBindings(withJson(
      R"({"enabled":true,"hotRegion":"mouse3","tagKeys":[{"key":"Ctrl+mouse4","tag":"t"},{"key":"F7","tag":"u"}]})"));
  auto regs = hotkeyRegs(list);
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[0].id, 300);
  EXPECT_EQ(regs[0].mods, modAlt | modShift | 0x4000u);
  EXPECT_EQ(regs[0].vk, 82u);
  EXPECT_EQ(regs[1].id, 302);  // 301 is the middle button
  EXPECT_EQ(regs[1].vk, static_cast<unsigned>('W'));
  EXPECT_EQ(regs[2].id, 304);  // 303 is Ctrl+mouse4
  // F7 has no modifiers, which leaves the 0x4000 bit that every registration here carries.
  EXPECT_EQ(regs[2].mods, 0x4000u);
  EXPECT_EQ(regs[2].index, 4u);

  auto defaults = hotkeyRegs(buildBindings(printConfigDefaults()));
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].id, 300);
}

TEST(Bindings, MouseHookNeed) {
  struct Case {
    const char* json;
    bool want;
  };
  // Click printing or a button binding is enough to need the hook, but not while disabled: in the
  // last case record is still built, on mouse5, and the answer stays false.
  const Case cases[] = {
      {"{}", false},
      {R"({"enabled":true})", true},
      {R"({"enabled":true,"ctrlClick":false})", false},
      {R"({"enabled":true,"ctrlClick":false,"tagKeys":[{"key":"Ctrl++mouse4"}]})", true},
      {R"({"enabled":false,"hotRecord":"mouse5"})", false},
  };
  for (const Case& k : cases) {
    printConfig c = withJson(k.json);
    EXPECT_EQ(needMouseHook(c, buildBindings(c)), k.want) << k.json;
  }
}

TEST(Bindings, TagChoiceTakesTheFirstMatch) {
  // Id "a" is in two groups and the earlier one, Cash, wins; the group without tags is passed
  // over.
  printConfig c = withJson(R"({"groups":[{"name":"Vazio"},{"name":"Cash","tags":[{"id":"a","label":"A1"}]},
                                         {"name":"MTT","tags":[{"id":"a","label":"A2"},{"id":"b","label":"B"}]}]})");
  auto a = findTagChoice(c, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tag.label, "A1");
  EXPECT_EQ(a->group, "Cash");
  auto b = findTagChoice(c, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->group, "MTT");
  EXPECT_FALSE(findTagChoice(c, "zz"));
  EXPECT_FALSE(findTagChoice(printConfigDefaults(), "a"));
}

// --- the hook ----------------------------------------------------------------

struct HookRig {
  // The list is built from cfg, so cfg has to stay declared before it: members initialise in
  // declaration order.
  explicit HookRig(std::string_view json) : cfg(withJson(json)), list(buildBindings(cfg)) {}
  hookDecision send(unsigned msg, unsigned mods, std::uint32_t data = 0, int x = 10, int y = 20, int code = 0) {
    // The callbacks read the flags when called, so a test can change allowed or overBubble between
    // two sends.
    hookEnv env{cfg, list, [this](int, int) { return allowed; }, [this](int, int) { return overBubble; }};
    return decideMouse(code, mouseEvent{msg, x, y, data, mods}, st, env);
  }
  printConfig cfg;
  std::vector<binding> list;
  // Outlives each send; it carries the pause flag and the releases still to be swallowed.
  hookState st;
  bool allowed = true;
  bool overBubble = false;
};

TEST(MouseHook, ModifierClickPrintsAndSwallowsPressAndRelease) {
  HookRig r(R"({"enabled":true})");
  auto down = r.send(wmLButtonDown, modCtrl, 0, -5, 1080);
  EXPECT_TRUE(down.swallow);
  EXPECT_EQ(down.target, postTo::mainWindow);
  EXPECT_EQ(down.msg, msgClickPrint);
  EXPECT_EQ(static_cast<std::int32_t>(down.wParam), -5);  // the 32-bit pattern, read back signed
  EXPECT_EQ(down.lParam, 1080);
  EXPECT_TRUE(r.send(wmLButtonUp, modCtrl).swallow);
  EXPECT_FALSE(r.send(wmLButtonUp, modCtrl).swallow) << "only the one release";
}

TEST(MouseHook, ClickModifiersMustMatchExactly) {
  struct Case {
    const char* json;
    unsigned held;
    bool allowed;
    bool prints;
  };
  // The held set must equal the configured one: an extra Shift is enough to pass the click on.
  const Case cases[] = {
      {R"({"enabled":true})", modCtrl, true, true},
      {R"({"enabled":true})", modCtrl | modShift, true, false},
      {R"({"enabled":true})", 0, true, false},
      {R"({"enabled":true})", modCtrl, false, false},  // excluded program
      {R"({"enabled":true,"ctrlClick":false})", modCtrl, true, false},
      {R"({"enabled":true,"clickMod":"alt"})", modAlt, true, true},
      {R"({"enabled":true,"clickMod":"alt"})", modCtrl, true, false},
      {R"({"enabled":true,"clickMod":"alt"})", modAlt | modShift, true, false},
      {R"({"enabled":true,"clickMod":"ctrl+shift"})", modCtrl | modShift, true, true},
      {R"({"enabled":true,"clickMod":"alt+F4+mouse4"})", modAlt, true, true},  // keys and buttons ignored
      {R"({"enabled":true,"clickMod":"qualquer"})", modCtrl, true, true},      // no modifier: Ctrl
      {R"({"enabled":true,"clickMod":""})", modCtrl, true, true},
  };
  for (const Case& k : cases) {
    // A new rig for each case, so a release still awaited in one cannot affect the next.
    HookRig r(k.json);
    r.allowed = k.allowed;
    auto d = r.send(wmLButtonDown, k.held);
    EXPECT_EQ(d.swallow, k.prints) << k.json << " held " << k.held;
    EXPECT_EQ(d.msg, k.prints ? msgClickPrint : 0u) << k.json;
    // The release follows its press: swallowed after a print, passed on otherwise, so other
    // programs never see half a click.
    EXPECT_EQ(r.send(wmLButtonUp, k.held).swallow, k.prints) << k.json;
  }
}

TEST(MouseHook, ButtonBindings) {
  HookRig r(R"({"enabled":true,"ctrlClick":false,"hotScreen":"mouse3",
                "tagKeys":[{"key":"Ctrl++mouse4","tag":"t1"},{"key":"Ctrl+mouse5","tag":"t2"}]})");
  // record 0, region 1, window 2, screen 3 (middle), tag keys 4 and 5.
  auto mid = r.send(wmMButtonDown, 0);
  EXPECT_TRUE(mid.swallow);
  EXPECT_EQ(mid.msg, msgRunBinding);
  EXPECT_EQ(mid.wParam, 3u);
  EXPECT_FALSE(r.send(wmXButtonUp, 0).swallow) << "the side release is not the one awaited";
  EXPECT_TRUE(r.send(wmMButtonUp, 0).swallow);
  EXPECT_FALSE(r.send(wmMButtonUp, 0).swallow);

  // The high word of data tells the side buttons apart: 1 is mouse4, 2 is mouse5. Ctrl and the
  // button are enough here, although this binding also holds key 187.
  auto x1 = r.send(wmXButtonDown, modCtrl, 1u << 16);
  EXPECT_TRUE(x1.swallow);
  EXPECT_EQ(x1.wParam, 4u);
  EXPECT_TRUE(r.send(wmXButtonUp, modCtrl, 1u << 16).swallow);

  auto x2 = r.send(wmXButtonDown, modCtrl, 2u << 16);
  EXPECT_EQ(x2.wParam, 5u);
  EXPECT_TRUE(r.send(wmXButtonUp, modCtrl, 2u << 16).swallow);

  auto other = r.send(wmXButtonDown, modCtrl | modShift, 1u << 16);
  EXPECT_FALSE(other.swallow) << "Ctrl+Shift with the side button is passed on";
  EXPECT_EQ(other.msg, 0u);
  EXPECT_FALSE(r.send(wmXButtonUp, modCtrl | modShift, 1u << 16).swallow);
  EXPECT_FALSE(r.send(wmLButtonDown, modCtrl).swallow) << "click print is off";
}

TEST(MouseHook, PauseAndNegativeCodesPassEverythingOn) {
  HookRig r(R"({"enabled":true,"hotRegion":"mouse3"})");
  r.st.paused = true;
  EXPECT_FALSE(r.send(wmLButtonDown, modCtrl).swallow);
  EXPECT_FALSE(r.send(wmMButtonDown, 0).swallow);
  r.st.paused = false;
  EXPECT_FALSE(r.send(wmLButtonDown, modCtrl, 0, 1, 1, -1).swallow);
  // An ignored press must not leave a release awaited, or the next genuine left release would be
  // lost.
  EXPECT_FALSE(r.st.swallowLeftUp);
  EXPECT_TRUE(r.send(wmMButtonDown, 0).swallow);
}

TEST(MouseHook, CtrlWheelOverTheBubbleGoesToTheBubble) {
  HookRig r(R"({"enabled":true})");
  r.overBubble = true;
  // The high word 0xFF88 is 65416 unsigned and -120 as a signed 16-bit value; wParam must carry it
  // sign-extended to pointer width. Shift is held too, so the wheel asks for Ctrl among the
  // modifiers, not for an exact match as clicks do.
  auto d = r.send(wmMouseWheel, modCtrl | modShift, 0xFF880000u);  // delta -120
  EXPECT_TRUE(d.swallow);
  EXPECT_EQ(d.target, postTo::bubble);
  EXPECT_EQ(d.msg, msgBubbleWheel);
  EXPECT_EQ(static_cast<std::intptr_t>(d.wParam), -120);
  EXPECT_FALSE(r.send(wmMouseWheel, 0, 120u << 16).swallow) << "without Ctrl";
  r.overBubble = false;
  EXPECT_FALSE(r.send(wmMouseWheel, modCtrl, 120u << 16).swallow) << "not over the bubble";
}

}  // namespace
}  // namespace qm
