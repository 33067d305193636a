#include "capture/snip/win/snipoverlay.h"

#include <windowsx.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/png/capimg.h"
#include "capture/print/grabcore.h"
#include "capture/print/saveprint.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/picker.h"
#include "capture/snip/snipcore.h"
#include "common/appstate.h"
#include "common/log.h"
#include "common/utf.h"
#include "common/win/foreground.h"
#include "common/win/handle.h"
#include "common/win/win32.h"

namespace qm {

namespace {

constexpr wchar_t kClass[] = L"QuillmarkSnip";

// One drawing surface: a top-down 32-bit bitmap of the virtual screen's size
// selected into its own memory device context. The previous object is put
// back before the bitmap and then the context are deleted.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  std::uint8_t* bits = nullptr;

  bool make(HDC screen, int w, int h, const void* init) {
    dc = CreateCompatibleDC(screen);
    if (!dc) return false;
    dibSection dib = makeDIB(screen, w, h, init);
    bmp = dib.bmp;
    bits = dib.bits;
    if (!bmp) return false;
    old = SelectObject(dc, bmp);
    return old && old != HGDI_ERROR;
  }
  void free() {
    if (dc && old && old != HGDI_ERROR) SelectObject(dc, old);
    if (bmp) DeleteObject(bmp);
    if (dc) DeleteDC(dc);
    *this = Surface{};
  }
};

struct SnipState {
  bool active = false;
  HWND wnd = nullptr;
  bool recordMode = false;
  int vx = 0, vy = 0, vw = 0, vh = 0;  // the virtual screen at opening
  capImg shot;                          // snipShot
  Surface bright, dim, back;
  bool dragging = false;
  snipPoint press, cur;
  snipRecordSink recordSink;
} st;

// Kept for the life of the process.
HBRUSH brush(bool recordMode) {
  static HBRUSH green = CreateSolidBrush(RGB(24, 194, 110));
  static HBRUSH red = CreateSolidBrush(RGB(239, 60, 60));
  return recordMode ? red : green;
}

void frame(HDC dc, RECT r, int width, HBRUSH b) {
  for (int i = 1; i <= width; ++i) {
    RECT f{r.left - i, r.top - i, r.right + i, r.bottom + i};
    FrameRect(dc, &f, b);
  }
}

void label(HDC dc, const snipBox& box, int textX, int textY, const std::u16string& text, HBRUSH b) {
  RECT r{box.left, box.top, box.right, box.bottom};
  FillRect(dc, &r, b);
  TextOutW(dc, textX, textY, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()));
}

void copyRect(HDC to, HDC from, const RECT& r) {
  BitBlt(to, r.left, r.top, r.right - r.left, r.bottom - r.top, from, r.left, r.top, SRCCOPY);
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT pr = ps.rcPaint;
  if (IsRectEmpty(&pr)) pr = {0, 0, st.vw, st.vh};
  HDC back = st.back.dc;
  copyRect(back, st.dim.dc, pr);
  HBRUSH b = brush(st.recordMode);
  SetTextColor(back, RGB(255, 255, 255));
  SetBkMode(back, TRANSPARENT);
  if (st.dragging) {
    snipSelection sel = selectionOf(st.press, st.cur);
    if (sel.w > 0 && sel.h > 0) {
      RECT r{sel.x, sel.y, sel.x + sel.w, sel.y + sel.h};
      copyRect(back, st.bright.dc, r);
      frame(back, r, 2, b);
      std::u16string text = sizeLabel(sel.w, sel.h);
      snipBox box = sizeLabelBox(sel, text);
      label(back, box, box.left + 2, box.top + 1, text, b);
    }
  } else {
    if (pickHover >= 0 && pickHover < static_cast<int>(pickWins.size())) {
      const pickWin& c = pickWins[pickHover];
      RECT r{c.r.left - st.vx, c.r.top - st.vy, c.r.right - st.vx, c.r.bottom - st.vy};
      copyRect(back, st.bright.dc, r);
      frame(back, r, 3, b);
      std::u16string text = hoverLabel(toU16(c.title));
      snipBox box = hoverLabelBox({r.left, r.top, r.right, r.bottom}, text);
      label(back, box, r.left + 8, box.top + 2, text, b);
    }
    const char16_t* hint = snipHint(st.recordMode);
    TextOutW(back, 24, 20, reinterpret_cast<const wchar_t*>(hint),
             static_cast<int>(std::char_traits<char16_t>::length(hint)));
  }
  copyRect(dc, back, pr);
  EndPaint(hwnd, &ps);
}

void cancel() {
  endSnip();
  drawUntil() = 0;
  restoreIfDirect();
}

std::vector<snipCandidate> candidates() {
  std::vector<snipCandidate> list;
  list.reserve(pickWins.size());
  for (const pickWin& c : pickWins)
    list.push_back({reinterpret_cast<std::uintptr_t>(c.h), {c.r.left, c.r.top, c.r.right, c.r.bottom}});
  return list;
}

void finish(snipPoint release) {
  st.cur = release;
  bool recordMode = st.recordMode;
  capImg shot = std::move(st.shot);
  int vx = st.vx, vy = st.vy;
  endSnip();

  snipSelection sel = selectionOf(st.press, release);
  int sx = vx + sel.x, sy = vy + sel.y;
  if (recordMode) {
    if (st.recordSink) {
      st.recordSink(sx, sy, sel.region ? sel.w : 0, sel.region ? sel.h : 0, sel.region);
    } else {
      logln("snip: gravação sem gravador", sel.region ? "área" : "tela");
    }
    return;
  }
  if (sel.region) {
    std::optional<capImg> img = crop(shot, sel.x, sel.y, sel.w, sel.h);
    if (!img) return;
    img->Mode = "recorte";
    regionResult rw = regionWindows(sx, sy, sel.w, sel.h);
    img->Title = rw.title;
    img->Proc = rw.proc;
    img->Titles = rw.shares;
    deliverCapture(std::move(*img), sx + sel.w, sy + sel.h);
    return;
  }
  std::uintptr_t mainWnd = app().mainWnd.load();
  if (int i = clickedCandidate(candidates(), sx, sy, mainWnd); i >= 0) {
    pickCapture(i, &shot, vx, vy);
    return;
  }
  HWND root = rootWindowAt(sx, sy);
  if (!clickRootPrintable(reinterpret_cast<std::uintptr_t>(root), windowClass(root), mainWnd)) return;
  scrRect r = windowRect(root);
  std::optional<capImg> img = crop(shot, r.left - vx, r.top - vy, r.right - r.left, r.bottom - r.top);
  if (!img) return;
  img->Title = windowTitle(root);
  img->Proc = windowProc(root);
  img->Mode = "janela";
  deliverCapture(std::move(*img), sx, sy);
}

}  // namespace

bool snipActive() { return st.active; }
HWND snipWindow() { return st.wnd; }
void setSnipRecordSink(snipRecordSink sink) { st.recordSink = std::move(sink); }

void startSnipMode(bool recordMode) {
  if (st.active) return;
  st.recordMode = recordMode;
  if (recordMode) {
    pickWins.clear();
    pickHover = -1;
  } else {
    pickEnum();
  }
  st.vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
  st.vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  st.vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  st.vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  std::optional<capImg> shot = grabScreen(st.vx, st.vy, st.vw, st.vh);
  if (!shot) {
    logln("snip: não capturou a tela");
    return;
  }
  st.shot = std::move(*shot);
  std::vector<std::uint8_t> dimmed = st.shot.Pix;
  dimPixels(dimmed);

  WindowDC screen;
  bool ok = st.bright.make(screen.get(), st.vw, st.vh, st.shot.Pix.data()) &&
            st.dim.make(screen.get(), st.vw, st.vh, dimmed.data()) &&
            st.back.make(screen.get(), st.vw, st.vh, nullptr) && brush(false) && brush(true) &&
            registerWindowClass({.name = kClass, .proc = snipProc, .cursor = IDC_CROSS});
  st.dragging = false;
  st.active = true;
  if (ok) {
    st.wnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, L"Quillmark Print", WS_POPUP | WS_VISIBLE, st.vx,
                             st.vy, st.vw, st.vh, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  if (!st.wnd) {
    logln("snip: não abriu a janela");
    endSnip();
    return;
  }
  setFloatingWindow(floatingWnd::snip, st.wnd);
  // Opened from the tray, the bubble or a timer the program may not own the
  // foreground; Esc must still reach the overlay.
  forceForeground(st.wnd);
  // Taking the foreground toggles the topmost flag; the overlay keeps it.
  SetWindowPos(st.wnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void endSnip() {
  if (!st.active) return;
  st.active = false;
  st.dragging = false;
  ReleaseCapture();
  if (st.wnd) {
    HWND w = std::exchange(st.wnd, nullptr);
    setFloatingWindow(floatingWnd::snip, nullptr);
    DestroyWindow(w);
  }
  st.bright.free();
  st.dim.free();
  st.back.free();
}

LRESULT CALLBACK snipProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  snipPoint pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  switch (msg) {
    case WM_PAINT:
      if (!st.active) break;
      paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_KEYDOWN:
      if (w == VK_ESCAPE) cancel();
      return 0;
    case WM_RBUTTONDOWN:
      cancel();
      return 0;
    case WM_MOUSEMOVE:
      if (st.dragging) {
        snipPoint prev = st.cur;
        st.cur = pt;
        snipBox b = dragRepaint(st.press, prev, pt, st.vw, st.vh);
        RECT r{b.left, b.top, b.right, b.bottom};
        InvalidateRect(hwnd, &r, FALSE);
      } else if (!st.recordMode) {
        int hover = hoveredCandidate(candidates(), st.vx + pt.x, st.vy + pt.y);
        if (hover != pickHover) {
          pickHover = hover;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
      st.dragging = true;
      st.press = st.cur = pt;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
      if (st.dragging) finish(pt);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace qm
