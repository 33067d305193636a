#pragma once
// Coloured top-level test windows for the grabbing and picker tests. Each
// paints one colour on the screen and, when asked to paint itself into a
// device context (WM_PRINTCLIENT), either another colour, a black image with
// a few white rows at the top, or nothing at all (like windows whose content
// the graphics hardware draws).
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "capture/png/capimg.h"
#include "capture/print/win/grab.h"
#include "common/utf.h"
#include "tests/common/win/pump.h"

namespace qm::test {

enum class onPrint { nothing, colour, whiteRows };

struct paintPlan {
  COLORREF screen = RGB(220, 30, 30);
  onPrint print = onPrint::nothing;
  COLORREF printColour = RGB(30, 40, 230);
  int whiteRows = 0;
};

inline LRESULT CALLBACK testWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  auto* plan = reinterpret_cast<paintPlan*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (plan) {
        HBRUSH b = CreateSolidBrush(plan->screen);
        RECT r;
        GetClientRect(h, &r);
        FillRect(dc, &r, b);
        DeleteObject(b);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      if (!plan || plan->print == onPrint::nothing) return 0;
      HDC dc = reinterpret_cast<HDC>(w);
      RECT r;
      GetClientRect(h, &r);
      HBRUSH b = CreateSolidBrush(plan->print == onPrint::colour ? plan->printColour : RGB(0, 0, 0));
      FillRect(dc, &r, b);
      DeleteObject(b);
      if (plan->print == onPrint::whiteRows) {
        RECT top = r;
        top.bottom = top.top + plan->whiteRows;
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &top, white);
        DeleteObject(white);
      }
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, w, l);
  }
}

inline void registerTestClass(const std::wstring& cls) {
  static std::map<std::wstring, ATOM> done;
  if (done.count(cls)) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = testWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = cls.c_str();
  done[cls] = RegisterClassW(&wc);
}

// A visible top-level window at screen rectangle (x, y, w, h), topmost unless
// told otherwise so that windows of tests running beside it stay behind.
struct ColourWnd {
  HWND h = nullptr;
  paintPlan plan;
  ColourWnd(int x, int y, int w, int hgt, paintPlan p = {}, const std::string& title = "Mesa de teste",
            const std::string& cls = "QmGrabTest", DWORD exStyle = WS_EX_TOPMOST, bool show = true)
      : plan(p) {
    std::wstring wcls = wide(cls);
    registerTestClass(wcls);
    h = CreateWindowExW(exStyle, wcls.c_str(), wide(title).c_str(), WS_POPUP, x, y, w, hgt, nullptr, nullptr,
                        GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&plan));
    if (show) {
      ShowWindow(h, SW_SHOWNOACTIVATE);
      UpdateWindow(h);
    }
  }
  ColourWnd(const ColourWnd&) = delete;
  ColourWnd& operator=(const ColourWnd&) = delete;
  ~ColourWnd() {
    if (h) DestroyWindow(h);
  }
};

// The pixel at (x, y) of a BGRA image as a COLORREF.
inline COLORREF pixelAt(const capImg& img, int x, int y) {
  const std::uint8_t* p = &img.Pix[(std::size_t(y) * img.W + x) * 4];
  return RGB(p[2], p[1], p[0]);
}

// How many pixels of the image differ from colour, or have an alpha other than 255.
inline std::size_t pixelsOtherThan(const capImg& img, COLORREF colour) {
  std::size_t n = 0;
  for (int y = 0; y < img.H; ++y)
    for (int x = 0; x < img.W; ++x)
      n += pixelAt(img, x, y) != colour || img.Pix[(std::size_t(y) * img.W + x) * 4 + 3] != 255;
  return n;
}

// A window as a failure message names it: class, title and whose it is.
inline std::string windowName(HWND h) {
  if (!h) return "no window";
  wchar_t cls[128] = L"", title[128] = L"";
  GetClassNameW(h, cls, 128);
  GetWindowTextW(h, title, 128);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return "class \"" + narrow(cls) + "\", title \"" + narrow(title) + "\", " +
         (pid == GetCurrentProcessId() ? "this test's" : "process " + std::to_string(pid) + "'s");
}

// Waits until the screen shows colour at the point (the X server draws
// asynchronously).
inline bool screenShows(int x, int y, COLORREF colour) {
  return pumpUntil(
      [&] {
        auto img = grabScreen(x, y, 1, 1);
        return img && pixelAt(*img, 0, 0) == colour;
      },
      std::chrono::milliseconds(5000));
}

}  // namespace qm::test
