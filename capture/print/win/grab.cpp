#include "capture/print/win/grab.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "capture/png/pixelpool.h"
#include "capture/print/printconfig.h"
#include "capture/print/win/picker.h"
#include "capture/print/win/tray.h"
#include "common/appstate.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "common/win/win32.h"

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

// The bitmap of the last grab, kept for the next grab of the same size: each
// press of a window print grabs the same window again, and the fresh pages of
// a bitmap of a few megabytes cost more than the grab itself on some systems
// (about 20 ms for 1280 x 720 under Wine in a virtual machine). Kept up to the
// size of a full-HD image. Grabs run on the main thread; the lock keeps a grab
// made elsewhere (a tool, a test) from taking the same bitmap.
std::mutex keptDIBMu;
dibSection keptDIB;  // guarded by keptDIBMu
int keptW = 0, keptH = 0;

// A cleared 32-bpp top-down DIB of w x h for one grab: the kept one when it
// has that size, a new one otherwise. Destroy it after deselecting it.
class grabDIB {
 public:
  grabDIB(HDC dc, int w, int h) : w_(w), h_(h) {
    {
      std::lock_guard lk(keptDIBMu);
      if (keptDIB.bmp && keptW == w && keptH == h) d_ = std::exchange(keptDIB, dibSection{});
    }
    // Black like a new bitmap: a window that paints nothing must still come
    // out black, and screen parts off the virtual screen stay black.
    if (d_.bmp)
      std::memset(d_.bits, 0, bytes());
    else
      d_ = makeDIB(dc, w, h);
  }
  grabDIB(const grabDIB&) = delete;
  grabDIB& operator=(const grabDIB&) = delete;
  ~grabDIB() {
    if (!d_.bmp) return;
    dibSection drop = d_;
    if (bytes() <= kKeptPixelBytes) {
      std::lock_guard lk(keptDIBMu);
      drop = std::exchange(keptDIB, d_);
      keptW = w_;
      keptH = h_;
    }
    if (drop.bmp) DeleteObject(drop.bmp);
  }
  HBITMAP bmp() const { return d_.bmp; }
  const std::uint8_t* bits() const { return d_.bits; }
  std::size_t bytes() const { return std::size_t(w_) * std::size_t(h_) * 4; }

 private:
  dibSection d_;
  int w_, h_;
};

// The grabbed pixels, out of the bitmap into a buffer of their own.
std::vector<std::uint8_t> pixelsOf(const grabDIB& dib) {
  std::vector<std::uint8_t> px = takePixels(dib.bytes());
  std::memcpy(px.data(), dib.bits(), dib.bytes());
  return px;
}

affinityQuery& affinity() {
  static affinityQuery q = systemAffinityQuery();
  return q;
}

}  // namespace

void deliverCapture(capImg img, int x, int y) {
  if (sink()) sink()(std::move(img), x, y);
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
  grabDIB dib(screen.get(), w, h);
  if (!dib.bmp()) return std::nullopt;
  capImg img;
  {
    SelectIn sel(mem.get(), dib.bmp());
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
    img.Pix = pixelsOf(dib);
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
  grabDIB dib(screen.get(), w, ht);
  if (!dib.bmp()) return std::nullopt;
  capImg img;
  {
    SelectIn sel(mem.get(), dib.bmp());
    if (!sel) return std::nullopt;
    if (!PrintWindow(h, mem.get(), kRenderFullContent)) return std::nullopt;
    GdiFlush();
    // Windows that do not paint on request (hardware-drawn content) come out
    // black; the caller then takes the screen instead.
    if (grabLooksBlack(dib.bits(), dib.bytes())) return std::nullopt;
    img.W = w;
    img.H = ht;
    img.Pix = pixelsOf(dib);
  }
  setOpaque(img.Pix);
  auto [fx, fy, fw, fh] = frameWithin({r.left, r.top, r.right, r.bottom}, windowRect(h));
  if (auto framed = crop(img, fx, fy, fw, fh)) {
    givePixels(std::move(img.Pix));
    return framed;
  }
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
    if (auto s = grabScreen(f.left, f.top, f.width(), f.height())) {
      givePixels(std::move(img->Pix));
      img = std::move(s);
    }
  }
  img->Title = windowTitle(w);
  img->Proc = windowProc(w);
  img->Mode = "janela";
  deliverCapture(std::move(*img), x, y);
}

void captureMonitorAt(int x, int y) {
  auto mon = monitorAt(POINT{x, y});
  if (!mon) return;
  const RECT& m = mon->monitor;
  std::optional<capImg> img = grabScreen(m.left, m.top, m.right - m.left, m.bottom - m.top);
  if (!img) return;
  img->Mode = "tela";
  deliverCapture(std::move(*img), x, y);
}

// --- seams ----------------------------------------------------------------------

void setCaptureSink(captureSink s) { sink() = std::move(s); }

void setFloatingWindow(floatingWnd which, HWND h) { floating()[static_cast<size_t>(which)].store(h); }

HWND floatingWindow(floatingWnd which) { return floating()[static_cast<size_t>(which)].load(); }

void setGrabHider(grabHider hide) { hider() = std::move(hide); }

}  // namespace qm
