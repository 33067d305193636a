// Grabbing benchmark: a full-screen scene like a poker room's (felt, cards,
// chips, names and stacks, photo-like avatars, a lobby list) is drawn on the
// screen, then each grab is timed. Prints figures; always exits 0.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/print/win/grab.h"
#include "capture/print/win/picker.h"
#include "common/win/handle.h"

namespace qm {
namespace {

using clk = std::chrono::steady_clock;

// sceneProc copies from this DC whenever a window paints, so drawScene must have filled it before
// the first window is created.
HBITMAP sceneBmp = nullptr;
HDC sceneDC = nullptr;
int sceneW = 0, sceneH = 0;

// FillRect leaves out the right and bottom edges, so neighbouring tiles meet without overlap. The
// brush must go on each call: the avatars alone make 9 x 1600 = 14400 fills, more than the 10,000
// GDI objects a process may hold by default.
void fill(HDC dc, RECT r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void ellipse(HDC dc, int l, int t, int r, int b, COLORREF fillC, COLORREF edge, int width) {
  HBRUSH br = CreateSolidBrush(fillC);
  HPEN pen = CreatePen(PS_SOLID, width, edge);
  // The DC's former brush and pen are kept and put back before the deletes, since GDI objects must
  // not be deleted while selected into a DC.
  HGDIOBJ ob = SelectObject(dc, br), op = SelectObject(dc, pen);
  Ellipse(dc, l, t, r, b);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(br);
  DeleteObject(pen);
}

void text(HDC dc, int x, int y, const std::wstring& s, COLORREF c, int height, bool bold = false) {
  HFONT f = CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                        ANTIALIASED_QUALITY, 0, L"Arial");
  HGDIOBJ of = SelectObject(dc, f);
  SetTextColor(dc, c);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, x, y, s.c_str(), static_cast<int>(s.size()));
  SelectObject(dc, of);
  DeleteObject(f);
}

// The scene, drawn once into a memory bitmap that both painting paths copy.
void drawScene(int w, int h) {
  WindowDC screen;
  sceneDC = CreateCompatibleDC(screen.get());
  // Made from the screen's DC, not sceneDC: a new memory DC holds a 1 x 1 monochrome bitmap, and
  // one compatible with that would have no colours.
  sceneBmp = CreateCompatibleBitmap(screen.get(), w, h);
  SelectObject(sceneDC, sceneBmp);
  sceneW = w, sceneH = h;
  // Background: a vertical gradient, as a room's backdrop.
  for (int y = 0; y < h; y += 4) fill(sceneDC, {0, y, w, y + 4}, RGB(20 + y * 30 / h, 24 + y * 20 / h, 40 + y * 40 / h));
  // The table: rail, felt, pot, community cards.
  ellipse(sceneDC, 260, 160, w - 260, h - 160, RGB(24, 110, 58), RGB(70, 44, 24), 28);
  ellipse(sceneDC, 420, 280, w - 420, h - 280, RGB(30, 126, 66), RGB(26, 100, 54), 3);
  text(sceneDC, w / 2 - 90, h / 2 - 120, L"Pote: 12.450", RGB(250, 240, 200), 34, true);
  const wchar_t* ranks[] = {L"A", L"K", L"Q", L"J", L"10", L"9", L"8", L"7"};
  for (int i = 0; i < 5; ++i) {
    int x = w / 2 - 260 + i * 106, y = h / 2 - 60;
    fill(sceneDC, {x, y, x + 90, y + 126}, RGB(250, 250, 250));
    text(sceneDC, x + 10, y + 6, ranks[i], i % 2 ? RGB(200, 20, 30) : RGB(10, 10, 10), 36, true);
  }
  // Seats: avatar (photo-like noise), name, stack, chips.
  std::mt19937 rng(7);
  for (int s = 0; s < 9; ++s) {
    // Nine seats 40 degrees apart, starting at the right; y grows downwards, so they run
    // clockwise. At 1920 x 1080 seat 0 is centred on (1590, 540).
    double a = 6.2831853 * s / 9;
    int cx = w / 2 + static_cast<int>(std::cos(a) * (w / 2 - 330)), cy = h / 2 + static_cast<int>(std::sin(a) * (h / 2 - 190));
    for (int y = 0; y < 80; y += 2)
      for (int x = 0; x < 80; x += 2) {
        // One draw supplies three 6-bit values, 0 to 63 each, for red, green and blue. With the
        // slope added, red peaks at 90 + 63 + 39 = 192, so no channel overflows its byte.
        unsigned v = rng();
        fill(sceneDC, {cx - 40 + x, cy - 90 + y, cx - 38 + x, cy - 88 + y},
             RGB(90 + (v & 63) + x / 2, 70 + ((v >> 6) & 63), 60 + ((v >> 12) & 63) + y / 2));
      }
    fill(sceneDC, {cx - 80, cy - 8, cx + 80, cy + 48}, RGB(16, 16, 20));
    text(sceneDC, cx - 70, cy - 4, L"jogador_" + std::to_wstring(s + 1), RGB(230, 230, 230), 20);
    text(sceneDC, cx - 70, cy + 20, std::to_wstring(1000 + 731 * s) + L" fichas", RGB(120, 220, 120), 20, true);
    for (int c = 0; c < 4; ++c)
      ellipse(sceneDC, cx + 90 + c * 6, cy + 10 - c * 5, cx + 120 + c * 6, cy + 30 - c * 5,
              c % 2 ? RGB(200, 30, 30) : RGB(30, 60, 200), RGB(240, 240, 240), 2);
  }
  // A lobby list down the right edge.
  for (int row = 0; row < 40; ++row) {
    int y = 10 + row * 26;
    fill(sceneDC, {w - 250, y, w - 10, y + 24}, row % 2 ? RGB(34, 36, 44) : RGB(44, 46, 56));
    text(sceneDC, w - 244, y + 3, L"NL " + std::to_wstring(2 << (row % 6)) + L"  mesa " + std::to_wstring(row + 100),
         RGB(200, 200, 210), 16);
  }
}

// Each window shows the part of the scene that lies at its own screen position, so the table
// window at (320, 180) continues the picture of the full-screen one behind it.
LRESULT CALLBACK sceneProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also clears the update region; without that WM_PAINT would keep coming and pump
      // would never run dry.
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      POINT o{0, 0};
      ClientToScreen(h, &o);
      BitBlt(dc, 0, 0, r.right, r.bottom, sceneDC, o.x, o.y, SRCCOPY);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT r;
      GetClientRect(h, &r);
      POINT o{0, 0};
      ClientToScreen(h, &o);
      // Here the target DC arrives in wParam and there is no update region to clear, so BeginPaint
      // has no place.
      BitBlt(reinterpret_cast<HDC>(w), 0, 0, r.right, r.bottom, sceneDC, o.x, o.y, SRCCOPY);
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, w, l);
  }
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

struct figures {
  double median, p90, min;
};

// runs must be at least 1, as ms[0] is read. For 30 runs the median is index 15 and p90 index 27
// of the sorted times. The warm-up calls fn three times more than runs says.
figures timeIt(int runs, const std::function<void()>& fn) {
  for (int i = 0; i < 3; ++i) fn();  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = clk::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms[0]};
}

void report(const char* what, int runs, figures f) {
  std::printf("bench grab (wine): %-44s median %7.2f ms  p90 %7.2f ms  min %7.2f ms  (%d runs)\n", what, f.median,
              f.p90, f.min, runs);
  std::fflush(stdout);
}

int run() {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  std::printf("bench grab (wine): screen %d x %d\n", W, H);
  drawScene(W, H);
  WNDCLASSW wc{};
  wc.lpfnWndProc = sceneProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QmGrabBenchScene";
  RegisterClassW(&wc);
  HWND full = CreateWindowExW(0, wc.lpszClassName, L"Sala", WS_POPUP | WS_VISIBLE, 0, 0, W, H, nullptr, nullptr,
                              wc.hInstance, nullptr);
  // Topmost keeps the table above the full-screen window, so the point (900, 500) used below falls
  // on it.
  HWND table = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Mesa 1 - NL 50", WS_POPUP | WS_VISIBLE, 320, 180,
                               1280, 720, nullptr, nullptr, wc.hInstance, nullptr);
  if (!full || !table) {
    std::printf("bench grab (wine): could not create the scene windows\n");
    return 0;
  }
  UpdateWindow(full);
  UpdateWindow(table);
  // Until the screen shows the scene (the X server draws asynchronously).
  for (int i = 0; i < 400; ++i) {
    pump();
    // This spot is 10 right of and 6 below the first card's corner, where the fill is 250 in every
    // channel; the backdrop and felt stay well under 240.
    auto probe = grabScreen(W / 2 - 250, H / 2 - 54, 1, 1);
    if (probe && probe->Pix[0] > 240 && probe->Pix[1] > 240) break;
    Sleep(10);
  }
  const int runs = 30;
  // Keeps the last whole-screen grab as the input for mostlyBlack and crop; if that grab failed,
  // their figures are left out.
  std::optional<capImg> full1080;
  report("grabScreen 1920x1080 (whole screen)", runs, timeIt(runs, [&] { full1080 = grabScreen(0, 0, W, H); }));
  // Counts the warm-up calls too: two captures of 33 calls each come to 66 when every call hands
  // over one print.
  int handed = 0;
  setCaptureSink([&](const capImg&, int, int) { ++handed; });
  report("captureMonitorAt (to the hand-off)", runs, timeIt(runs, [&] { captureMonitorAt(W / 2, H / 2); }));
  report("grabWindow 1280x720 (window's own painting)", runs, timeIt(runs, [&] { (void)grabWindow(table); }));
  report("captureWindowAt 1280x720 (to the hand-off)", runs, timeIt(runs, [&] { captureWindowAt(900, 500); }));
  report("grabScreen 1280x720 (window frame)", runs, timeIt(runs, [&] { (void)grabScreen(320, 180, 1280, 720); }));
  if (full1080) {
    bool black = false;
    report("mostlyBlack 1920x1080", runs, timeIt(runs, [&] { black = mostlyBlack(*full1080); }));
    report("crop 800x600 of 1920x1080", runs, timeIt(runs, [&] { (void)crop(*full1080, 400, 200, 800, 600); }));
    if (black) std::printf("bench grab (wine): the scene came out black\n");
  }
  report("regionWindows 800x600 (384 point queries)", runs,
         timeIt(runs, [&] { (void)regionWindows(400, 200, 800, 600); }));
  report("pickEnum (all top-level windows)", runs, timeIt(runs, [&] { pickEnum(); }));
  std::printf("bench grab (wine): %d prints handed off, %zu candidates listed\n", handed, pickWins.size());
  // The sink refers to the local handed, so it must be gone before run returns.
  setCaptureSink(nullptr);
  DestroyWindow(table);
  DestroyWindow(full);
  return 0;
}

}  // namespace
}  // namespace qm

int main() { return qm::run(); }
