#include "capture/win/grab.h"

#include <array>
#include <atomic>
#include <cstring>

#include "capture/printconfig.h"
#include "capture/win/picker.h"
#include "common/appstate.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "host/win/seams.h"
#include "host/win/win32.h"

namespace qm {

namespace {

constexpr DWORD kCaptureBlt = 0x40000000;  // CAPTUREBLT: layered windows too
constexpr UINT kRenderFullContent = 2;     // PW_RENDERFULLCONTENT
constexpr DWORD kExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS

using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
using GetWindowDisplayAffinityFn = BOOL(WINAPI*)(HWND, DWORD*);

DwmGetWindowAttributeFn dwmAttribute() {
  static const auto fn = probe<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute");
  return fn;
}

HWND mainWindowHandle() { return reinterpret_cast<HWND>(app().mainWnd.load()); }

captureSink& sink() {
  static captureSink s;
  return s;
}

std::array<std::atomic<HWND>, 4>& floating() {
  static std::array<std::atomic<HWND>, 4> wnds{};
  return wnds;
}

grabHider& hider() {
  static grabHider h;
  return h;
}

affinityQuery& affinity() {
  static affinityQuery q = systemAffinityQuery();
  return q;
}

}  // namespace

void deliverCapture(const capImg& img, int x, int y) {
  if (sink()) sink()(img, x, y);
  else logln("print:", "captura sem destino, descartada");
}

// --- window queries ---------------------------------------------------------

HWND rootWindowAt(int x, int y) {
  HWND h = WindowFromPoint(POINT{x, y});
  return h ? GetAncestor(h, GA_ROOT) : nullptr;
}

std::string windowClass(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return n > 0 ? narrow(std::wstring_view(buf, static_cast<size_t>(n))) : std::string();
}

std::string windowProc(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  AutoHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!proc) return "";
  wchar_t buf[1024];
  DWORD len = 1024;
  if (!QueryFullProcessImageNameW(proc.get(), 0, buf, &len)) return "";
  std::wstring_view path(buf, len);
  auto slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
  return lowerName(narrow(path));
}

scrRect windowRect(HWND h) {
  if (auto dwm = dwmAttribute()) {
    RECT r{};
    if (SUCCEEDED(dwm(h, kExtendedFrameBounds, &r, sizeof r)) && r.left < r.right)
      return {r.left, r.top, r.right, r.bottom};
  }
  RECT r{};
  if (!GetWindowRect(h, &r)) return {};
  return {r.left, r.top, r.right, r.bottom};
}

// --- the click filter and regions -------------------------------------------

bool clickTargetAllowed(int x, int y) {
  HWND w = realWindowAt(x, y);
  if (!w || w == mainWindowHandle()) return false;
  if (clickClassRefused(windowClass(w))) return false;
  printConfig cfg = getPrintCfg();
  return procFilterAllows(cfg, windowProc(w));
}

regionResult regionWindows(int x, int y, int w, int h) {
  HWND card = floatingWindow(floatingWnd::card), bubble = floatingWindow(floatingWnd::bubble);
  regionEnv env{
      [](int px, int py) { return reinterpret_cast<std::uintptr_t>(rootWindowAt(px, py)); },
      [card, bubble](std::uintptr_t win) {
        HWND hw = reinterpret_cast<HWND>(win);
        return (card && hw == card) || (bubble && hw == bubble);
      },
      [](std::uintptr_t win) {
        HWND hw = reinterpret_cast<HWND>(win);
        return regionWinInfo{windowTitle(hw), windowClass(hw), windowProc(hw), windowRect(hw)};
      }};
  return regionWindowsWith(x, y, w, h, env);
}

// --- grabs --------------------------------------------------------------------

dibSection makeDIB(HDC dc, int w, int h, const void* init) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    return {};
  }
  if (init) std::memcpy(bits, init, std::size_t(w) * std::size_t(h) * 4);
  return {bmp, static_cast<std::uint8_t*>(bits)};
}

std::optional<capImg> grabScreen(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  std::function<void()> restore;
  if (hider()) restore = hider()();
  struct Restore {
    std::function<void()>& fn;
    ~Restore() {
      if (fn) fn();
    }
  } restoreOnExit{restore};

  WindowDC screen;
  if (!screen.get()) return std::nullopt;
  MemoryDC mem(screen.get());
  if (!mem.get()) return std::nullopt;
  dibSection dib = makeDIB(screen.get(), w, h);
  ScopedGdiObj<HBITMAP> bmp(dib.bmp);
  if (!dib.bmp) return std::nullopt;
  capImg img;
  {
    SelectIn sel(mem.get(), dib.bmp);
    if (!sel) return std::nullopt;
    // Only the part on the virtual screen is copied; the rest stays black.
    // Some drivers fail the whole copy when the source reaches past the screen.
    scrRect virt{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    virt.right = virt.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    virt.bottom = virt.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    auto [cx, cy, cw, ch] = clipToRegion(virt, x, y, w, h);
    if (cw > 0 && ch > 0 &&
        !BitBlt(mem.get(), cx, cy, cw, ch, screen.get(), x + cx, y + cy, SRCCOPY | kCaptureBlt))
      return std::nullopt;
    GdiFlush();
    img.W = w;
    img.H = h;
    img.Pix.assign(dib.bits, dib.bits + std::size_t(w) * std::size_t(h) * 4);
  }
  setOpaque(img.Pix);
  return img;
}

std::optional<capImg> grabWindow(HWND h) {
  RECT r{};
  if (!GetWindowRect(h, &r)) return std::nullopt;
  const int w = r.right - r.left, ht = r.bottom - r.top;
  if (!grabbableSize(w, ht)) return std::nullopt;
  WindowDC screen;
  if (!screen.get()) return std::nullopt;
  MemoryDC mem(screen.get());
  if (!mem.get()) return std::nullopt;
  dibSection dib = makeDIB(screen.get(), w, ht);
  ScopedGdiObj<HBITMAP> bmp(dib.bmp);
  if (!dib.bmp) return std::nullopt;
  capImg img;
  {
    SelectIn sel(mem.get(), dib.bmp);
    if (!sel) return std::nullopt;
    if (!PrintWindow(h, mem.get(), kRenderFullContent)) return std::nullopt;
    GdiFlush();
    const std::size_t len = std::size_t(w) * std::size_t(ht) * 4;
    // Windows that do not paint on request (hardware-drawn content) come out
    // black; the caller then takes the screen instead.
    if (grabLooksBlack(dib.bits, len)) return std::nullopt;
    img.W = w;
    img.H = ht;
    img.Pix.assign(dib.bits, dib.bits + len);
  }
  setOpaque(img.Pix);
  auto [fx, fy, fw, fh] = frameWithin({r.left, r.top, r.right, r.bottom}, windowRect(h));
  if (auto framed = crop(img, fx, fy, fw, fh)) return framed;
  return img;
}

// --- protection -----------------------------------------------------------------

affinityQuery systemAffinityQuery() {
  static const auto fn = probe<GetWindowDisplayAffinityFn>(L"user32.dll", "GetWindowDisplayAffinity");
  if (!fn) return nullptr;
  return [](HWND h, DWORD* a) { return fn(h, a) != FALSE; };
}

void setAffinityQuery(affinityQuery q) { affinity() = std::move(q); }

bool protectedWin(HWND h) {
  if (!h || h == mainWindowHandle() || !affinity()) return false;
  DWORD a = 0;
  return affinity()(h, &a) && a != 0;
}

void noteProtected(const std::string& proc) {
  if (auto b = protectedNotice(proc, unixMillis())) trayBalloon(b->title, b->text);
}

// --- the window print and the monitor print ---------------------------------

void captureWindowAt(int x, int y) {
  HWND w = realWindowAt(x, y);
  if (!w || w == mainWindowHandle()) return;
  if (protectedWin(w)) {
    noteProtected(windowProc(w));
    return;
  }
  std::optional<capImg> img = grabWindow(w);
  scrRect f = windowRect(w);
  if (!img) {
    img = grabScreen(f.left, f.top, f.width(), f.height());
    if (!img) return;
  }
  if (screenBeatsWindowImage(f, img->W, img->H)) {
    if (auto s = grabScreen(f.left, f.top, f.width(), f.height())) img = std::move(s);
  }
  img->Title = windowTitle(w);
  img->Proc = windowProc(w);
  img->Mode = "janela";
  deliverCapture(*img, x, y);
}

void captureMonitorAt(int x, int y) {
  HMONITOR mon = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(mon, &mi)) return;
  const RECT& m = mi.rcMonitor;
  std::optional<capImg> img = grabScreen(m.left, m.top, m.right - m.left, m.bottom - m.top);
  if (!img) return;
  img->Mode = "tela";
  deliverCapture(*img, x, y);
}

// --- seams ----------------------------------------------------------------------

void setCaptureSink(captureSink s) { sink() = std::move(s); }

void setFloatingWindow(floatingWnd which, HWND h) { floating()[static_cast<size_t>(which)].store(h); }

HWND floatingWindow(floatingWnd which) { return floating()[static_cast<size_t>(which)].load(); }

void setGrabHider(grabHider hide) { hider() = std::move(hide); }

}  // namespace qm
