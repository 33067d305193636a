/*
 * Takes a finished capture to its save: a mostly black image is dropped, the tag comes from the
 * preset, the menu or neither, and the pixels move into a background task. The menu is built from
 * a plain model, and the chosen id is looked up in that same model. The trigger modifiers and the
 * preset are set before the capture and read here, on the main thread.
 */
#include "capture/print/win/aftercapture.h"

#include "capture/png/pixelpool.h"
#include "capture/print/keynames.h"
#include "capture/print/printqueue.h"
#include "capture/print/savedecision.h"
#include "capture/print/saveprint.h"
#include "capture/print/savetask.h"
#include "capture/print/tray.h"
#include "capture/print/win/links.h"
#include "common/appstate.h"
#include "common/log.h"
#include "common/win/foreground.h"
#include "common/win/handle.h"
#include "common/win/win32.h"

namespace qm {

namespace {

unsigned triggerMods = 0;


HMENU buildMenu(const std::vector<menuEntry>& entries) {
  AutoMenu m(CreatePopupMenu());
  if (!m.get()) return nullptr;
  for (const menuEntry& e : entries) {
    std::wstring text = u16(e.text).value_or(L"");
    switch (e.k) {
      case menuEntry::kind::separator:
        AppendMenuW(m.get(), MF_SEPARATOR, 0, nullptr);
        break;
      case menuEntry::kind::submenu: {
        AutoMenu sub(buildMenu(e.children));
        if (sub.get() && AppendMenuW(m.get(), MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(sub.get()), text.c_str()))
          sub.release();  // owned by m from now on
        break;
      }
      case menuEntry::kind::item:
        AppendMenuW(m.get(), MF_STRING | (e.disabled ? MF_GRAYED : 0u), static_cast<UINT_PTR>(e.id), text.c_str());
        break;
    }
  }
  return m.release();
}

saveDeps windowsSaveDeps() {
  const captureLinks& l = links();
  saveDeps d;
  d.writePNG = l.writePrintPNG;
  d.toClipboard = l.copyToClipboard;
  d.toPC = l.copyToPC;
  d.trayShown = [] { return app().trayShown.load(); };
  d.balloon = [](const std::string& title, const std::string& text) { trayBalloon(title, text); };
  d.queue = queuePrint;
  d.cardReady = l.cardReady;
  d.toCard = l.toCard;
  return d;
}

}  // namespace

std::optional<tagChoice>& tagChoicePending() {
  static std::optional<tagChoice> v;
  return v;
}

void setCaptureTrigger(unsigned mods) { triggerMods = mods; }

tagMenuResult tagMenu(int x, int y, const printConfig& cfg) {
  tagMenuModel model = buildTagMenu(cfg);
  AutoMenu menu(buildMenu(model.entries));
  // With no menu to show, the default result still proceeds, so the print is saved without a tag
  // instead of being lost.
  if (!menu.get()) return {};
  HWND owner = mainHwnd();
  // Windows closes a popup on a click outside it only when its owner is the foreground window.
  SetForegroundWindow(owner);
  popupMenuOpen() = true;
  int chosen = static_cast<int>(
      TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
  popupMenuOpen() = false;
  // Goes with the SetForegroundWindow call above: without a message to the owner, the next menu
  // may close as soon as it opens.
  PostMessageW(owner, WM_NULL, 0, 0);
  return tagMenuChoice(model, chosen);
}

void afterCapture(capImg img, int x, int y) {
  // Read and cleared before the early returns, so a dropped print cannot leave its modifiers to
  // the next one.
  unsigned trigger = triggerMods;
  triggerMods = 0;
  const captureLinks& l = links();
  if (l.mostlyBlack && l.mostlyBlack(img)) {
    if (l.noteProtected) l.noteProtected(img.Proc);
    return;
  }
  printConfig cfg = getPrintCfg();
  std::optional<tagChoice> preset = std::exchange(tagChoicePending(), std::nullopt);
  bool shift = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  bool ask = askForTag({cfg.askTag, cfg.snipCard, drawArmed(), shift, (trigger & modShift) != 0, preset.has_value()});

  printTagPick tag;
  if (preset) tag = {preset->tag.id, preset->tag.label, preset->group};
  if (ask) {
    tagMenuResult r = tagMenu(x, y, cfg);
    if (!r.proceed) return;
    tag = {r.tag, r.label, r.group};
  }
  if (cfg.sound) MessageBeep(0xFFFFFFFF);
  // The task owns the image and its own copy of the settings; the pixels return to the pool only
  // after savePrint is done with them.
  runSaveTask([img = std::move(img), tag, cfg = std::move(cfg)]() mutable {
    savePrint(img, tag, cfg, windowsSaveDeps());
    givePixels(std::move(img.Pix));
  });
}

void restoreIfDirect() {
  // The exchange makes this one-shot: a second call finds 0 and leaves the windows alone.
  if (!directPrint().exchange(0)) return;
  if (app().engineMode == Engine::edge) return;
  app().memotabMode = false;
  forceForeground(mainHwnd());
}

}  // namespace qm
