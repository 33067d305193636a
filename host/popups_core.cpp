#include "host/popups_core.h"

#include <algorithm>
#include <cmath>

#include "common/utf.h"

namespace qm {

namespace {

// Pixels as the window calls take them; the value is already held to the
// virtual screen, the bound only keeps a broken screen size from overflowing.
int toPixels(double v) { return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9)); }

bool isSpace16(char16_t c) {
  switch (c) {
    case u' ': case u'\t': case u'\n': case u'\v': case u'\f': case u'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

PopGeometry popGeometry(const WindowFeatures& f, double scale, const VirtualScreen& vs) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  const double vw = static_cast<double>(vs.right) - vs.left, vh = static_cast<double>(vs.bottom) - vs.top;
  double w = 1180, h = 860;
  bool fromPage = f.hasSize && f.width >= 200 && f.height >= 150;
  if (fromPage) {
    w = f.width;
    h = f.height;
    // A page may ask for four billion pixels; no window is wider than all
    // the monitors together.
    if (vw > 0) w = std::min(w, vw);
    if (vh > 0) h = std::min(h, vh);
  }
  double ow = std::trunc(w * scale) + std::trunc(16 * scale);
  double oh = std::trunc(h * scale) + std::trunc(39 * scale);
  if (fromPage) {
    if (vw > 0) ow = std::min(ow, vw);
    if (vh > 0) oh = std::min(oh, vh);
  }
  PopGeometry g;
  g.width = toPixels(ow);
  g.height = toPixels(oh);
  g.dipWidth = toPixels(w);
  g.dipHeight = toPixels(h);
  if (f.hasPosition) {
    double left = std::trunc(static_cast<std::int32_t>(f.left) * scale);
    double top = std::trunc(static_cast<std::int32_t>(f.top) * scale);
    left = std::max(left, static_cast<double>(vs.left));
    if (left + 120 > vs.right) left = static_cast<double>(vs.right) - ow;
    top = std::max(top, static_cast<double>(vs.top));
    if (top + 80 > vs.bottom) top = static_cast<double>(vs.bottom) - oh;
    g.hasPosition = true;
    g.left = toPixels(left);
    g.top = toPixels(top);
  }
  return g;
}

bool isReminderURL(std::string_view address) { return asciiLower(address).find("tool=lembrete") != std::string::npos; }
bool isNotepadURL(std::string_view address) { return asciiLower(address).find("tool=notepad") != std::string::npos; }

std::u16string popTitle(std::u16string_view doc) {
  for (char16_t c : doc)
    if (c != 0x2063 && !isSpace16(c)) return std::u16string(doc);
  return u"Quillmark" + std::u16string(doc);
}

// The record: requested (window, no view) -> live (view) -> closing -> gone.
// It is kept until its window is gone and its completion has come, in
// whichever order, so a late completion always finds the record it was
// given, and a window destroyed early is never touched again.

PopWin& PopupsCore::add(std::uintptr_t hwnd, bool memotab, void* args, void* deferral) {
  auto rec = std::make_unique<PopWin>();
  PopWin& p = *rec;
  p.id = nextId_++;
  p.hwnd = hwnd;
  p.memotab = memotab;
  p.args = args;
  p.deferral = deferral;
  all_[p.id] = std::move(rec);
  byHandler_[p.id] = &p;
  byHwnd_[hwnd] = &p;
  return p;
}

void PopupsCore::popFail(PopWin& p) {
  // Handled first: a request completed without a new window and without
  // Handled would make WebView2 open a window of its own, outside every rule here.
  if (p.args) ops_.setHandled(p.args);
  if (p.deferral) ops_.completeDeferral(p.deferral);
  if (p.args) ops_.releaseArgs(p.args);
  p.args = p.deferral = nullptr;
  byHandler_.erase(p.id);
  if (p.hwnd) {
    std::uintptr_t h = p.hwnd;
    byHwnd_.erase(h);
    p.hwnd = 0;
    ops_.destroyWindow(h);
  }
  dropIfDone(p);
}

void PopupsCore::failNow(PopWin& p) {
  p.completed = true;
  popFail(p);
}

void PopupsCore::onController(std::uint64_t id, bool ok, void* ctrl, void* wv) {
  PopWin* found = byHandler(id);
  if (!found) {
    if (ctrl || wv) ops_.closeController(ctrl, wv);
    return;
  }
  PopWin& p = *found;
  p.completed = true;
  if (!p.hwnd) {
    // The window went while its view was being made.
    if (ctrl || wv) ops_.closeController(ctrl, wv);
    popFail(p);
    return;
  }
  if (!ok || !ctrl || !wv) {
    if (ctrl || wv) ops_.closeController(ctrl, wv);
    popFail(p);
    return;
  }
  p.ctrl = ctrl;
  p.wv = wv;
  byWebView_[wv] = &p;
  ops_.prepareView(p);
  if (p.args) ops_.putNewWindow(p.args, p.wv);
  if (p.deferral) ops_.completeDeferral(p.deferral);
  if (p.args) ops_.releaseArgs(p.args);
  p.args = p.deferral = nullptr;
  byHandler_.erase(p.id);
  ops_.showView(p);
}

void PopupsCore::beginClose(PopWin& p) {
  p.closing = true;
  ops_.runFlush(p.wv);
  ops_.setTimer(p.hwnd, timerPopClose, kPopCloseMs);
}

bool PopupsCore::onClose(std::uintptr_t hwnd) {
  PopWin* p = byHwnd(hwnd);
  if (!p || !p->wv || p->closing) return true;
  beginClose(*p);
  return false;
}

void PopupsCore::onDestroy(std::uintptr_t hwnd) {
  PopWin* found = byHwnd(hwnd);
  if (!found) return;
  PopWin& p = *found;
  if (p.ctrl || p.wv) ops_.closeController(p.ctrl, p.wv);
  if (p.wv) byWebView_.erase(p.wv);
  p.ctrl = p.wv = nullptr;
  byHwnd_.erase(hwnd);
  p.hwnd = 0;
  if (p.memotab && ops_.memotabMode() && byHwnd_.empty() && !ops_.mainVisible()) ops_.closeMain();
  dropIfDone(p);
}

void PopupsCore::onTimer(std::uintptr_t hwnd, unsigned id) {
  if (id == timerPopClose) {
    ops_.killTimer(hwnd, id);
    if (byHwnd(hwnd)) ops_.destroyWindow(hwnd);
  } else if (id == timerTaskbarButton) {
    ops_.killTimer(hwnd, id);
    ops_.ensureTaskbarButton(hwnd);
  }
}

void PopupsCore::onCloseRequested(void* wv) {
  if (PopWin* p = byWebView(wv); p && p->hwnd) ops_.postClose(p->hwnd);
}

bool PopupsCore::flushAll() {
  bool any = false;
  for (auto& [h, p] : byHwnd_) {
    if (!p->wv) continue;
    any = true;
    if (!p->closing) beginClose(*p);
  }
  return any;
}

bool PopupsCore::saveAll() {
  bool any = false;
  for (auto& [h, p] : byHwnd_) {
    if (!p->wv) continue;
    any = true;
    if (!p->closing) ops_.runFlush(p->wv);  // a closing one has run it already
  }
  return any;
}

void PopupsCore::dropIfDone(PopWin& p) {
  if (p.hwnd || !p.completed) return;
  all_.erase(p.id);  // p is gone from here on
}

PopWin* PopupsCore::byHwnd(std::uintptr_t hwnd) const {
  auto it = byHwnd_.find(hwnd);
  return it == byHwnd_.end() ? nullptr : it->second;
}
PopWin* PopupsCore::byWebView(void* wv) const {
  auto it = byWebView_.find(wv);
  return it == byWebView_.end() ? nullptr : it->second;
}
PopWin* PopupsCore::byHandler(std::uint64_t id) const {
  auto it = byHandler_.find(id);
  return it == byHandler_.end() ? nullptr : it->second;
}

}  // namespace qm
