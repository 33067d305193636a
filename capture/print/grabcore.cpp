/*
 * Answers the questions around a print from plain values: may a modifier click print this program,
 * which windows fill a snipped rectangle, did the pixels come out black, and should the user be
 * told. For a region, regionWindowsWith takes its points from regionSamplePoints, reaches windows
 * only through the regionEnv callbacks and cuts their frames with clipToRegion. The results depend
 * on the arguments alone, except for the notice state at the end: protectedNotice records a
 * balloon there, protectedInfo reads it and protectedReset clears it.
 */
#include "capture/print/grabcore.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "capture/png/pixelpool.h"
#include "common/log.h"
#include "common/utf.h"

namespace qm {

namespace {

// The result is a view into s, so it must not outlive the caller's text. Text made only of blanks
// gives an empty view.
std::string_view trimBlanks(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

// --- the modifier-click filter ----------------------------------------------

const std::vector<std::string>& builtinClickExclusions() {
  static const std::vector<std::string> list = {
      "quillmark.exe", "explorer.exe", "msedge.exe",  "chrome.exe",  "firefox.exe", "opera.exe",
      "brave.exe",     "vivaldi.exe",  "winword.exe", "excel.exe",   "powerpnt.exe", "code.exe",
  };
  return list;
}

// The comparison is exact, including case.
bool clickClassRefused(std::string_view cls) {
  static constexpr std::string_view refused[] = {"#32768",        "Progman",       "WorkerW",
                                                 "QuillmarkSnip", "Shell_TrayWnd", "Shell_SecondaryTrayWnd"};
  return std::find(std::begin(refused), std::end(refused), cls) != std::end(refused);
}

bool procFilterAllows(const printConfig& cfg, std::string_view proc) {
  // One entry in onlyProcs, even a blank one, puts the allow list in charge, and exceptProcs is
  // then not consulted.
  if (cfg.onlyProcs && !cfg.onlyProcs->empty()) {
    for (const std::string& raw : *cfg.onlyProcs) {
      std::string e = lowerName(trimBlanks(raw));
      // Blank entries are skipped because an empty text is found in any name and would allow every
      // program. An entry "chrome" allows "chrome.exe".
      if (!e.empty() && proc.find(e) != std::string_view::npos) return true;
    }
    return false;
  }
  // A list that is present but empty still replaces the built-in one, so it refuses nothing.
  const std::vector<std::string>& except = cfg.exceptProcs ? *cfg.exceptProcs : builtinClickExclusions();
  for (const std::string& raw : except) {
    std::string e = lowerName(trimBlanks(raw));
    // The whole name must match here: "code.exe" does not refuse "mycode.exe".
    if (!e.empty() && e == proc) return false;
  }
  return true;
}

std::string lowerName(std::string_view s) {
  // In UTF-16 each of these capitals is one unit, and the same offset of 0x20 lowers them all:
  // 0x41 becomes 0x61 and 0xC9 becomes 0xE9.
  std::u16string u = toU16(s);
  for (char16_t& c : u) {
    // ASCII and the accented capitals of Latin-1 (not the multiplication sign).
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 0x20);
  }
  return fromU16(u);
}

// --- which windows a snipped region shows ---------------------------------

std::vector<regionPoint> regionSamplePoints(int x, int y, int w, int h) {
  std::vector<regionPoint> pts;
  pts.reserve(kRegionSamples);
  for (int i = 0; i < kRegionRows; ++i) {
    for (int j = 0; j < kRegionCols; ++j) {
      // The odd numerator hits the middle of each cell: with w = 480 the columns fall at 10, 30
      // and so on up to 470 from x. The product is taken in 64 bits so a large w cannot overflow.
      // A region narrower than the grid repeats points, and the count stays at kRegionSamples.
      std::int64_t px = x + std::int64_t(w) * (2 * j + 1) / (2 * kRegionCols);
      std::int64_t py = y + std::int64_t(h) * (2 * i + 1) / (2 * kRegionRows);
      pts.push_back({static_cast<int>(px), static_cast<int>(py)});
    }
  }
  return pts;
}

std::array<int, 4> clipToRegion(const scrRect& frame, int x, int y, int w, int h) {
  std::int64_t l = std::max<std::int64_t>(frame.left, x);
  std::int64_t t = std::max<std::int64_t>(frame.top, y);
  std::int64_t r = std::min<std::int64_t>(frame.right, std::int64_t(x) + w);
  std::int64_t b = std::min<std::int64_t>(frame.bottom, std::int64_t(y) + h);
  // For a region at 100,100 of 100 x 100 and a frame from 150,50 to 300,160, the result is 50, 0,
  // 50, 60. Without overlap the size is clamped to 0, while the offset may still lie outside the
  // region.
  return {static_cast<int>(l - x), static_cast<int>(t - y), static_cast<int>(std::max<std::int64_t>(0, r - l)),
          static_cast<int>(std::max<std::int64_t>(0, b - t))};
}

// rootAt and describe must be set; skip may be left empty.
regionResult regionWindowsWith(int x, int y, int w, int h, const regionEnv& env) {
  struct seen {
    std::uintptr_t win;
    int count;
  };
  std::vector<seen> counts;
  for (const regionPoint& p : regionSamplePoints(x, y, w, h)) {
    std::uintptr_t win = env.rootAt(p.x, p.y);
    // A point passed over here still counts in the divisor kRegionSamples, so the shares can add
    // up to less than 1.
    if (win == 0 || (env.skip && env.skip(win))) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const seen& s) { return s.win == win; });
    if (it == counts.end()) counts.push_back({win, 1});
    else ++it->count;
  }
  regionResult out;
  if (counts.empty()) return out;
  std::stable_sort(counts.begin(), counts.end(), [](const seen& a, const seen& b) { return a.count > b.count; });
  // The cut comes before describe is called, so at most five windows are queried however many the
  // region shows.
  if (counts.size() > 5) counts.resize(5);
  for (const seen& s : counts) {
    regionWinInfo info = env.describe(s.win);
    winShare ws;
    ws.t = info.title;
    if (ws.t.empty() && info.cls == "Shell_TrayWnd") ws.t = "(barra de tarefas)";
    ws.p = info.proc;
    ws.s = double(s.count) / kRegionSamples;
    ws.r = clipToRegion(info.frame, x, y, w, h);
    out.shares.push_back(std::move(ws));
  }
  // Counted in whole samples, so 192 of 384 is exactly half.
  const int first = counts[0].count;
  // With 200 and 100 samples the first window dominates, since 400 >= 384 and 200 >= 200; with 200
  // and 110 it does not, since 200 < 220. The size test must come first, as counts[1] does not
  // exist for a lone window.
  bool dominant = first * 2 >= kRegionSamples && (counts.size() == 1 || first >= 2 * counts[1].count);
  if (dominant) {
    out.title = out.shares[0].t;
    out.proc = out.shares[0].p;
  }
  return out;
}

// --- images -------------------------------------------------------------------

std::optional<capImg> crop(const capImg& img, int x, int y, int w, int h) {
  // The row copies below compute offsets from W and H alone, so a buffer of any other size is
  // refused before it is read.
  if (img.W <= 0 || img.H <= 0 || img.Pix.size() != std::size_t(img.W) * std::size_t(img.H) * 4) return std::nullopt;
  std::int64_t l = std::max<std::int64_t>(x, 0);
  std::int64_t t = std::max<std::int64_t>(y, 0);
  std::int64_t r = std::min<std::int64_t>(std::int64_t(x) + w, img.W);
  std::int64_t b = std::min<std::int64_t>(std::int64_t(y) + h, img.H);
  // Parts outside the image are cut off, not padded: from a 100 x 80 image, x = -10, y = 70, w =
  // 50, h = 30 leaves 40 x 10.
  if (r - l <= 0 || b - t <= 0) return std::nullopt;
  capImg out;
  out.W = static_cast<int>(r - l);
  out.H = static_cast<int>(b - t);
  out.Pix = takePixels(std::size_t(out.W) * std::size_t(out.H) * 4);
  const std::size_t srcStride = std::size_t(img.W) * 4, dstStride = std::size_t(out.W) * 4;
  for (int row = 0; row < out.H; ++row) {
    const std::uint8_t* src = img.Pix.data() + std::size_t(t + row) * srcStride + std::size_t(l) * 4;
    std::copy(src, src + dstStride, out.Pix.data() + std::size_t(row) * dstStride);
  }
  return out;
}

void setOpaque(std::vector<std::uint8_t>& pix) {
  for (std::size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
}

bool grabLooksBlack(const std::uint8_t* pix, std::size_t len) {
  std::size_t samples = 0, black = 0;
  // 388 bytes are 97 whole pixels, so each sample starts on a pixel's first channel; alpha is not
  // looked at.
  for (std::size_t off = 0; off + 2 < len; off += 388) {
    ++samples;
    if (pix[off] < 3 && pix[off + 1] < 3 && pix[off + 2] < 3) ++black;
  }
  // The division drops the fraction: 969 black of 1000 gives 96 and is accepted, 970 gives 97 and
  // counts as black. An empty buffer is not black.
  return samples > 0 && black * 100 / samples > 96;
}

bool mostlyBlack(const capImg& img) {
  if (std::int64_t(img.W) * img.H < 64) return false;
  const std::size_t len = img.Pix.size();
  std::size_t step = 244;
  // Clearing the low two bits keeps the step a multiple of four, so samples stay on pixel starts.
  // A 3840 x 2160 image has 33177600 bytes: the quotient 829 becomes 828, which gives 40070
  // samples.
  if (len / 244 > 40000) step = (len / 40000) & ~std::size_t(3);
  std::size_t samples = 0, black = 0;
  for (std::size_t off = 0; off + 2 < len; off += step) {
    ++samples;
    if (img.Pix[off] < 4 && img.Pix[off + 1] < 4 && img.Pix[off + 2] < 4) ++black;
  }
  return samples > 0 && black * 100 / samples >= 98;
}

bool grabbableSize(int w, int h) { return w >= 1 && w <= kMaxGrabSide && h >= 1 && h <= kMaxGrabSide; }

std::array<int, 4> frameWithin(const scrRect& window, const scrRect& frame) {
  return {frame.left - window.left, frame.top - window.top, frame.width(), frame.height()};
}

bool screenBeatsWindowImage(const scrRect& frame, int imgW, int imgH) {
  // Exactly 40 pixels of excess is still accepted: for a frame 800 wide, an image of 840 stays and
  // one of 841 loses to the screen.
  return std::int64_t(frame.width()) + 40 < imgW || std::int64_t(frame.height()) + 40 < imgH;
}

// --- the protected-print notice -------------------------------------------------

namespace {
// Atomic because protectedNotice reads it for the gap test before taking the lock.
std::atomic<std::int64_t> lastProtectedAt{0};
std::mutex protectedMu;
std::string lastProtectedProc;  // guarded by protectedMu
}  // namespace

std::string protectedSubject(std::string_view proc) {
  std::string name = lowerName(proc);
  // The name is already lower case here, so ".EXE" is dropped too. A name that is only the
  // extension ends up empty and gets the plain subject.
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name.empty() ? "A sala" : "A sala (" + name + ")";
}

std::optional<balloonText> protectedNotice(std::string_view proc, std::int64_t nowMs) {
  logln("print: imagem preta/protegida, não salva. Programa:", proc);
  // The log line comes before this test, so refusals inside the gap are logged as well. After a
  // balloon at 10000, a call at 13999 returns none and one at 14000 shows the next.
  if (nowMs - lastProtectedAt.load() < kProtectedNoticeGapMs) return std::nullopt;
  balloonText b{"Print saiu preto — não salvei",
                protectedSubject(proc) +
                    " está com a proteção de tela ligada, e o Windows entrega a imagem preta para qualquer programa. "
                    "Desligue essa opção nas configurações da sala e tire o print de novo."};
  // Time and program change together, so protectedInfo never pairs one
  // balloon's time with another's program.
  std::lock_guard l(protectedMu);
  lastProtectedAt.store(nowMs);
  lastProtectedProc = std::string(proc);
  return b;
}

protectedNote protectedInfo() {
  std::lock_guard l(protectedMu);
  return {lastProtectedAt.load(), lastProtectedProc};
}

void protectedReset() {
  std::lock_guard l(protectedMu);
  lastProtectedAt.store(0);
  lastProtectedProc.clear();
}

}  // namespace qm
