/*
 * Draws the sign that a recording runs, as up to five small popup windows whose handles live in
 * slots. recShowOverlay removes what is there, makes the frame bars and the label, and starts a
 * timer; the ticks make the label repaint with the time read from recorder(). recHideOverlay
 * destroys the windows and clears the slots, so it can be called at any time on the main thread.
 * Brushes, font and window classes are made once and reused.
 */
#include "capture/recorder/win/recoverlay.h"

#include <chrono>
#include <mutex>

#include "capture/print/printconfig.h"
#include "capture/print/win/grab.h"
#include "capture/recorder/reclayout.h"
#include "capture/recorder/recstate.h"
#include "common/win/win32.h"

namespace qm {

namespace {

constexpr UINT_PTR kLabelTimer = 1;
// Two ticks a second keep the shown second from lagging by much more than half a second.
constexpr UINT kLabelTickMs = 500;
constexpr BYTE kAlpha = 235;
constexpr DWORD kExcludeFromCapture = 0x11;  // WDA_EXCLUDEFROMCAPTURE

struct overlayRes {
  bool made = false;
  HBRUSH red = nullptr;
  HBRUSH dark = nullptr;
  HFONT font = nullptr;
};
overlayRes res;  // made once, kept for the whole run
std::array<HWND, 5> slots{};

// The key text is read when the label is made: it does not change while
// the recording runs.
std::string labelKey;

// 0 once the recording has ended: the label can still be painted before the main thread takes it
// down.
std::int64_t elapsedSecs() {
  recorderState& r = recorder();
  std::lock_guard l(r.recMu);
  if (!r.recRunning) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - r.recStartedAt).count();
}

// The bars paint nothing themselves: DefWindowProcW erases them with the class brush, which is the
// red.
LRESULT CALLBACK recFrameProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;
  return DefWindowProcW(hwnd, msg, w, l);
}

LRESULT CALLBACK recLabelProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      // The whole label is filled here because WM_ERASEBKGND below reports the background as done;
      // erasing in both places would make it flicker at the ticks.
      FillRect(dc, &rc, res.dark);
      std::int64_t secs = elapsedSecs();
      HGDIOBJ oldBrush = SelectObject(dc, res.red);
      // Without a pen the ellipse gets no outline, leaving a plain red dot in the box from (10, 9)
      // to (20, 19), left of the text at 28.
      HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
      Ellipse(dc, 10, 9, 20, 19);
      HGDIOBJ oldFont = SelectObject(dc, res.font);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(244, 246, 242));
      if (auto text = u16(recLabelText(secs, labelKey)))
        TextOutW(dc, 28, 5, text->c_str(), static_cast<int>(text->size()));
      // The shared brush and font outlive this paint, so they must not stay selected in a device
      // context that is given back.
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      SelectObject(dc, oldFont);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_TIMER:
      // A tick counts nothing: the paint works the time out from the start, so late or merged
      // ticks cause no drift.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default: return DefWindowProcW(hwnd, msg, w, l);
  }
}

void recClasses() {
  if (res.made) return;
  res.red = CreateSolidBrush(RGB(239, 60, 60));
  res.dark = CreateSolidBrush(RGB(18, 24, 20));
  // A negative height asks for 16 units of character height, not of line height; 600 is a semibold
  // weight.
  res.font = CreateFontW(-16, 0, 0, 0, 600, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
  for (auto [name, proc, brush] : {std::tuple{kRecFrameClass, &recFrameProc, res.red},
                                   std::tuple{kRecLabelClass, &recLabelProc, res.dark}}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
  }
  res.made = true;
}

HWND recMakeWin(const wchar_t* cls, int x, int y, int w, int h) {
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                              cls, L"Quillmark REC", WS_POPUP, x, y, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;
  // A layered window stays invisible until its attributes are set, so this call is needed even
  // apart from the alpha, 235 of 255.
  SetLayeredWindowAttributes(hwnd, 0, kAlpha, LWA_ALPHA);
  using AffinityFn = BOOL(WINAPI*)(HWND, DWORD);
  // Looked up at run time: where the function is missing the window is still shown, just without
  // being excluded from captures.
  static const auto setAffinity = probe<AffinityFn>(L"user32.dll", "SetWindowDisplayAffinity");
  if (setAffinity) setAffinity(hwnd, kExcludeFromCapture);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  return hwnd;
}

}  // namespace

const std::array<HWND, 5>& recOverlay() { return slots; }

void recShowOverlay(int x, int y, int w, int h, bool whole) {
  recClasses();
  // Old windows go before the slots are filled again, or their handles would be overwritten and
  // the windows left on the screen.
  recHideOverlay();
  if (!whole) {
    auto bars = recBars(x, y, w, h);
    for (size_t i = 0; i < bars.size(); ++i)
      slots[i] = recMakeWin(kRecFrameClass, bars[i].x, bars[i].y, bars[i].w, bars[i].h);
  }
  // The vertical limits for placing the label. A whole monitor is its own limit; an area takes
  // those of the monitor at its top left corner, or its own edges when none is found.
  int top = y, bottom = y + h;
  if (!whole) {
    if (auto m = monitorAt(POINT{x, y})) {
      top = m->monitor.top;
      bottom = m->monitor.bottom;
    }
  }
  recPoint at = recLabelPos(x, y, w, h, whole, top, bottom);
  labelKey = getPrintCfg().hotRecord;
  slots[4] = recMakeWin(kRecLabelClass, at.x, at.y, kRecLabelW, kRecLabelH);
  if (!slots[4]) return;
  setFloatingWindow(floatingWnd::recLabel, slots[4]);
  SetTimer(slots[4], kLabelTimer, kLabelTickMs, nullptr);
}

// Must run on the thread that made the windows, as DestroyWindow demands. Cleared slots make a
// second call do nothing, which happens when recStop hides the overlay and the end's message does
// so again.
void recHideOverlay() {
  for (size_t i = 0; i < 4; ++i) {
    if (slots[i]) DestroyWindow(slots[i]);
    slots[i] = nullptr;
  }
  if (slots[4]) {
    KillTimer(slots[4], kLabelTimer);
    DestroyWindow(slots[4]);
    slots[4] = nullptr;
    setFloatingWindow(floatingWnd::recLabel, nullptr);
  }
}

}  // namespace qm
