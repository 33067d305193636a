/*
 * Turns the print configuration into registered hotkeys and a mouse hook, and runs the action of
 * the binding that was triggered. applyPrintConfig rebuilds everything from the loaded settings;
 * after that the hook only decides and posts messages, while runBinding picks the action by its
 * index in the binding list. That list is shared under one lock, and the actions reach the other
 * rooms through the links table, where an empty entry is skipped or logged.
 */
#include "capture/print/win/hotkeys.h"

#include <mutex>

#include "capture/print/hotkeyerrors.h"
#include "capture/print/keynames.h"
#include "capture/print/printconfig.h"
#include "capture/print/saveprint.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/links.h"
#include "common/appstate.h"
#include "common/log.h"
#include "common/win/win32.h"

namespace qm {

namespace {

// Taken only on the main thread and by currentBindings, and never held
// across file or network work: the hook's search under it never waits long.
std::mutex bindMu;
// Hotkey ids are counted from the positions in this list, so it must not be replaced while its
// hotkeys are still registered.
std::vector<binding> bindings;  // guarded by bindMu
HHOOK mouseHook = nullptr;
hookState hook;  // main thread: the hook and the pause


bool down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

// Under bindMu.
void unregisterAll(HWND w) {
  // Tries the id of each position, registered or not; the call simply fails for an unused one.
  for (size_t i = 0; i < bindings.size(); ++i) UnregisterHotKey(w, kFirstHotkeyId + static_cast<int>(i));
}

LRESULT CALLBACK mouseHookProc(int code, WPARAM wp, LPARAM lp) {
  // Windows requires a negative code to be passed on untouched. While paused the hook stays
  // installed but lets each event through.
  if (code < 0 || hook.paused) return CallNextHookEx(nullptr, code, wp, lp);
  const auto* ms = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
  mouseEvent ev{static_cast<unsigned>(wp), ms->pt.x, ms->pt.y, static_cast<std::uint32_t>(ms->mouseData), 0};
  const captureLinks& l = links();
  hookDecision d;
  switch (ev.msg) {
    case wmLButtonDown: {
      ev.mods = curMods();
      // The published record: never a lock that a file write may hold.
      const std::shared_ptr<const printConfig> cfg = printCfgSnapshot();
      static const std::vector<binding> none;
      d = decideMouse(code, ev, hook, {*cfg, none, l.clickTargetAllowed, nullptr});
      break;
    }
    case wmMButtonDown:
    case wmXButtonDown: {
      ev.mods = curMods();
      static const printConfig unused{};
      std::lock_guard lk(bindMu);
      d = decideMouse(code, ev, hook, {unused, bindings, nullptr, nullptr});
      break;
    }
    case wmMouseWheel: {
      ev.mods = curMods();
      static const printConfig unused{};
      static const std::vector<binding> none;
      d = decideMouse(code, ev, hook, {unused, none, nullptr, l.bubbleUnder});
      break;
    }
    // A release is judged without bindings or callbacks, only from the event and the state kept in
    // hook.
    case wmLButtonUp:
    case wmMButtonUp:
    case wmXButtonUp: {
      static const printConfig unused{};
      static const std::vector<binding> none;
      d = decideMouse(code, ev, hook, {unused, none, nullptr, nullptr});
      break;
    }
    default:
      break;
  }
  // Posted rather than run here: the system holds back mouse input until a low-level hook returns,
  // so slow work would make the pointer stutter.
  if (d.target == postTo::mainWindow) {
    PostMessageW(mainHwnd(), d.msg, d.wParam, d.lParam);
  } else if (d.target == postTo::bubble && l.bubbleWindow) {
    PostMessageW(l.bubbleWindow(), d.msg, d.wParam, d.lParam);
  }
  // A nonzero result keeps the event from the window under the pointer.
  if (d.swallow) return 1;
  return CallNextHookEx(nullptr, code, wp, lp);
}

void setMouseHook(bool want) {
  if (!want) {
    if (mouseHook) UnhookWindowsHookEx(mouseHook);
    mouseHook = nullptr;
    return;
  }
  if (mouseHook) return;
  // A low-level hook is called through the message loop of the thread that installed it, so this
  // thread must keep pumping messages.
  mouseHook = SetWindowsHookExW(WH_MOUSE_LL, mouseHookProc, GetModuleHandleW(nullptr), 0);
  logln("mouse hook", reinterpret_cast<std::uintptr_t>(mouseHook));
}

}  // namespace

unsigned curMods() {
  unsigned m = 0;
  if (down(VK_CONTROL)) m |= modCtrl;
  if (down(VK_MENU)) m |= modAlt;
  if (down(VK_SHIFT)) m |= modShift;
  if (down(VK_LWIN) || down(VK_RWIN)) m |= modWin;
  return m;
}

void applyPrintConfig() {
  loadPrintConfig();
  printConfig cfg = getPrintCfg();
  HWND w = mainHwnd();
  std::vector<std::string> errors;
  bool wantHook = false;
  {
    std::lock_guard lk(bindMu);
    // Must come before the new list is stored: going from five bindings to three first would leave
    // the last two ids registered.
    unregisterAll(w);
    bindings = buildBindings(cfg);
    for (const hotkeyReg& r : hotkeyRegs(bindings))
      if (!RegisterHotKey(w, r.id, r.mods, r.vk)) errors.push_back(bindings[r.index].key);
    wantHook = needMouseHook(cfg, bindings);
  }
  if (!errors.empty()) {
    std::string list;
    for (const std::string& e : errors) list += (list.empty() ? "" : ", ") + e;
    logln("atalhos: não registrados:", list);
  }
  setHotkeyErrors(std::move(errors));
  const captureLinks& l = links();
  if (l.bubbleSync) l.bubbleSync();
  setMouseHook(wantHook);
  if (cfg.enabled && cfg.tray) {
    if (l.trayAdd) l.trayAdd();
  } else if (l.trayRemove) {
    l.trayRemove();
  }
}

void runBinding(size_t index) {
  binding b;
  {
    // The binding is copied out so that its action runs unlocked; bindMu is not recursive, and an
    // action that called currentBindings under it would deadlock.
    std::lock_guard lk(bindMu);
    if (index >= bindings.size()) return;
    b = bindings[index];
  }
  // Drops a tag left by an earlier key, so a binding without a tag does not save under it.
  tagChoicePending().reset();
  if (!b.tag.empty()) tagChoicePending() = findTagChoice(getPrintCfg(), b.tag);
  const captureLinks& l = links();
  POINT p = cursor();
  setCaptureTrigger(b.mods);
  if (b.action == "draw" || b.action == "region") {
    // The overlay hands its print over later, so the trigger stays set.
    if (b.action == "draw") armDraw();
    if (l.startSnipMode)
      l.startSnipMode(false);
    else
      logln("print: recorte ainda não disponível", b.key);
    return;
  }
  if (b.action == "record") {
    if (l.recHotkey)
      l.recHotkey();
    else
      logln("gravador: gravação ainda não disponível", b.key);
  } else if (b.action == "screen") {
    if (l.captureMonitorAt)
      l.captureMonitorAt(p.x, p.y);
    else
      logln("print: tela ainda não disponível", b.key);
  } else if (l.captureWindowAt) {
    l.captureWindowAt(p.x, p.y);
  } else {
    logln("print: janela ainda não disponível", b.key);
  }
  // Clears the trigger even when the print was refused or failed before afterCapture could consume
  // it.
  setCaptureTrigger(0);
}

void setPrintPaused(bool on) {
  if (on) {
    hook.paused = true;
    std::lock_guard lk(bindMu);
    unregisterAll(mainHwnd());
    return;
  }
  hook.paused = false;
  // Reloads the settings too, so changes made during the pause take effect now.
  applyPrintConfig();
}

bool printPaused() { return hook.paused; }

void removeMouseHook() { setMouseHook(false); }

void printShutdown() {
  // Does nothing if removeMouseHook has already run, as the handle is then null.
  setMouseHook(false);
  if (links().trayRemove) links().trayRemove();
}

std::vector<binding> currentBindings() {
  std::lock_guard lk(bindMu);
  return bindings;
}

bool mouseHookInstalled() { return mouseHook != nullptr; }

}  // namespace qm
