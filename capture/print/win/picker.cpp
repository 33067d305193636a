/*
 * Keeps a front-to-back list of the windows a print may target and answers screen-point questions
 * from it. pickEnum refills the shared pickWins through the collect callback, pickAt searches it
 * and pickCapture takes an index into it, so an index holds only until the next pickEnum.
 * realWindowAt runs pickEnum itself when the direct hit is an overlay or there is none, which also
 * resets pickHover.
 */
#include "capture/print/win/picker.h"

#include "capture/print/win/grab.h"
#include "common/win/win32.h"

namespace qm {

std::vector<pickWin> pickWins;
int pickHover = -1;

namespace {

constexpr DWORD kCloaked = 14;  // DWMWA_CLOAKED

using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
using GetLayeredWindowAttributesFn = BOOL(WINAPI*)(HWND, COLORREF*, BYTE*, DWORD*);

DwmGetWindowAttributeFn dwmAttribute() {
  static const auto fn = probe<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute");
  return fn;
}

GetLayeredWindowAttributesFn layeredAttributes() {
  static const auto fn = probe<GetLayeredWindowAttributesFn>(L"user32.dll", "GetLayeredWindowAttributes");
  return fn;
}

bool cloaked(HWND h) {
  auto dwm = dwmAttribute();
  // Without the DWM function no window counts as cloaked, so the other rules decide alone.
  if (!dwm) return false;
  DWORD v = 0;
  return SUCCEEDED(dwm(h, kCloaked, &v, sizeof v)) && v != 0;
}

bool ownFloating(HWND h) {
  for (floatingWnd f : {floatingWnd::bubble, floatingWnd::recLabel, floatingWnd::snip}) {
    HWND own = floatingWindow(f);
    if (own && own == h) return true;
  }
  return false;
}

BOOL CALLBACK collect(HWND h, LPARAM) {
  candidateFacts f;
  f.visible = IsWindowVisible(h);
  f.iconic = IsIconic(h);
  // The assignments inside the condition fill in the facts as they are tested. Returning TRUE
  // skips this window and goes on to the next; FALSE would end the whole enumeration.
  if (!f.visible || f.iconic || (f.ownFloating = ownFloating(h)) || (f.cloaked = cloaked(h))) return TRUE;
  std::string cls = windowClass(h);
  f.cls = cls;
  f.frame = windowRect(h);
  f.exStyle = static_cast<std::uint32_t>(GetWindowLongPtrW(h, GWL_EXSTYLE));
  if (!passesCandidateRules(f)) return TRUE;
  if (isOverlayWindow(h, f.frame.left, f.frame.top, f.frame.right, f.frame.bottom, f.exStyle)) return TRUE;
  pickWins.push_back({h, RECT{f.frame.left, f.frame.top, f.frame.right, f.frame.bottom}, windowTitle(h)});
  return TRUE;
}

}  // namespace

void pickEnum() {
  pickWins.clear();
  pickHover = -1;
  EnumWindows(collect, 0);
}

int pickAt(int x, int y) {
  // EnumWindows delivers windows from the top of the Z order down, so the first match is the
  // front-most one.
  for (size_t i = 0; i < pickWins.size(); ++i) {
    const RECT& r = pickWins[i].r;
    if (scrRect{r.left, r.top, r.right, r.bottom}.contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

bool coversMonitor(int left, int top, int right, int bottom) {
  POINT centre{(left + right) / 2, (top + bottom) / 2};
  auto mon = monitorAt(centre);
  if (!mon) return false;
  const RECT& m = mon->monitor;
  return coversMonitor(scrRect{left, top, right, bottom}, scrRect{m.left, m.top, m.right, m.bottom});
}

bool isOverlayWindow(HWND h, int left, int top, int right, int bottom, LONG_PTR exStyle) {
  std::string cls = windowClass(h);
  std::string title = windowTitle(h);
  overlayFacts f{cls, title, static_cast<std::uint32_t>(exStyle),
                 [&] { return coversMonitor(left, top, right, bottom); }, nullptr};
  if (auto get = layeredAttributes()) {
    // A failed query gives nullopt, which keeps "no layered attributes known" apart from a real
    // alpha of 255.
    f.layered = [h, get]() -> std::optional<layeredAttrs> {
      COLORREF key = 0;
      BYTE alpha = 255;
      DWORD flags = 0;
      if (!get(h, &key, &alpha, &flags)) return std::nullopt;
      return layeredAttrs{flags, alpha};
    };
  }
  return isOverlayFacts(f);
}

HWND realWindowAt(int x, int y) {
  HWND root = rootWindowAt(x, y);
  if (root) {
    scrRect r = windowRect(root);
    if (!isOverlayWindow(root, r.left, r.top, r.right, r.bottom, GetWindowLongPtrW(root, GWL_EXSTYLE))) return root;
  }
  pickEnum();
  int i = pickAt(x, y);
  // With no candidate at the point the direct hit is returned after all, be it an overlay or null.
  return i >= 0 ? pickWins[static_cast<size_t>(i)].h : root;
}

void pickCapture(int i, const capImg* snapshot, int ox, int oy) {
  if (i < 0 || static_cast<size_t>(i) >= pickWins.size()) return;
  const pickWin c = pickWins[static_cast<size_t>(i)];
  std::optional<capImg> img = grabWindow(c.h);
  // The window's screen position becomes a position in the snapshot by subtracting the snapshot's
  // origin: left 100 with ox -1920 gives column 2020.
  if (!img && snapshot) img = crop(*snapshot, c.r.left - ox, c.r.top - oy, c.r.right - c.r.left, c.r.bottom - c.r.top);
  if (!img) return;
  img->Title = c.title;
  img->Proc = windowProc(c.h);
  img->Mode = "janela";
  deliverCapture(std::move(*img), c.r.left + 40, c.r.top + 40);
}

}  // namespace qm
