// Speed and size of the print encoder against libspng at its default level,
// on two synthetic full-HD screens a print typically holds:
//   - a poker table: felt with a fine texture, rail, cards, chips, seats with
//     names and stacks, a menu bar, and a noisy photo-like video area;
//   - a notebook page: sidebar, headings, paragraphs of anti-aliased text, a
//     table, a code block and a small picture.
// Each encoder works on the same pixels in the same run; times are the median
// (and best) of several encodes. Prints its figures; never fails the caller.
//   capturebench [--out DIR]   also writes each screen's PNG into DIR.
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/png/pngenc.h"

#ifndef _WIN32
#include <time.h>
#endif

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;

struct Rgb {
  int r, g, b;
};

// A deterministic generator, so every run measures the same pixels.
struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 11);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
  // Roughly normal noise of the given spread.
  double noise(double spread) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += (next() & 0xffff) / 65535.0;
    return (sum - 2.0) * spread;
  }
};

struct Canvas {
  int w = kW, h = kH;
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(static_cast<size_t>(kW) * kH * 4, 255);

  static std::uint8_t clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }
  void blend(int x, int y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    std::uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    a = std::min(a, 1.0);
    p[0] = clamp(p[0] * (1 - a) + c.b * a);
    p[1] = clamp(p[1] * (1 - a) + c.g * a);
    p[2] = clamp(p[2] * (1 - a) + c.r * a);
    p[3] = 255;
  }
  void set(int x, int y, Rgb c) { blend(x, y, c, 1.0); }
  void rect(int x0, int y0, int rw, int rh, Rgb c) {
    for (int y = y0; y < y0 + rh; ++y)
      for (int x = x0; x < x0 + rw; ++x) set(x, y, c);
  }
  // A filled rounded rectangle with anti-aliased corners.
  void roundRect(int x0, int y0, int rw, int rh, int rad, Rgb c) {
    for (int y = y0; y < y0 + rh; ++y)
      for (int x = x0; x < x0 + rw; ++x) {
        double dx = std::max({0.0, x0 + rad - (x + 0.5), (x + 0.5) - (x0 + rw - rad)});
        double dy = std::max({0.0, y0 + rad - (y + 0.5), (y + 0.5) - (y0 + rh - rad)});
        double d = std::sqrt(dx * dx + dy * dy);
        blend(x, y, c, std::clamp(rad - d + 0.5, 0.0, 1.0));
      }
  }
  void circle(double cx, double cy, double rad, Rgb c) {
    for (int y = static_cast<int>(cy - rad - 1); y <= cy + rad + 1; ++y)
      for (int x = static_cast<int>(cx - rad - 1); x <= cx + rad + 1; ++x) {
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        blend(x, y, c, std::clamp(rad - d + 0.5, 0.0, 1.0));
      }
  }
  // A photo-like patch: smooth colour fields with sensor-like noise.
  void photo(int x0, int y0, int rw, int rh, Rng& rng, double noise) {
    for (int y = y0; y < y0 + rh; ++y)
      for (int x = x0; x < x0 + rw; ++x) {
        double u = (x - x0) / static_cast<double>(rw), v = (y - y0) / static_cast<double>(rh);
        double r = 120 + 70 * std::sin(u * 5.1 + v * 2.3) + 30 * std::cos(v * 9.7);
        double g = 100 + 60 * std::sin(u * 3.3 - v * 4.1 + 1) + 25 * std::sin(u * v * 20);
        double b = 90 + 80 * std::cos(u * 2.2 + v * 6.5) + 20 * std::sin(u * 17);
        double n = rng.noise(noise);
        set(x, y, {static_cast<int>(r + n + rng.noise(noise / 4)), static_cast<int>(g + n + rng.noise(noise / 4)),
                   static_cast<int>(b + n + rng.noise(noise / 4))});
      }
  }
};

// Pseudo-letters: each glyph is two or three strokes (stems, bars, a bowl, a
// diagonal) drawn with 4x4 supersampling, so edges carry the grey levels of
// anti-aliased screen text.
class Font {
 public:
  explicit Font(int size) : cw_(size * 6 / 10), ch_(size) {
    Rng rng{0x9e3779b97f4a7c15ull + static_cast<std::uint64_t>(size)};
    for (int g = 0; g < 62; ++g) {
      std::vector<float> cov(static_cast<size_t>(cw_) * ch_, 0);
      int strokes = 2 + static_cast<int>(rng.next() % 2);
      std::vector<int> kinds;
      for (int s = 0; s < strokes; ++s) kinds.push_back(static_cast<int>(rng.next() % 7));
      const double t = std::max(1.2, ch_ / 9.0);  // stroke width
      const double top = g < 26 ? ch_ * 0.35 : ch_ * 0.12, bot = ch_ * 0.8;
      for (int y = 0; y < ch_; ++y)
        for (int x = 0; x < cw_; ++x) {
          int hit = 0;
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
              double fx = x + (sx + 0.5) / 4, fy = y + (sy + 0.5) / 4;
              bool in = false;
              for (int k : kinds) {
                switch (k) {
                  case 0: in |= fx > 1 && fx < 1 + t && fy > top && fy < bot; break;
                  case 1: in |= fx > cw_ - 2 - t && fx < cw_ - 2 && fy > top && fy < bot; break;
                  case 2: in |= fy > top && fy < top + t && fx > 1 && fx < cw_ - 2; break;
                  case 3: in |= std::fabs(fy - (top + bot) / 2) < t / 2 && fx > 1 && fx < cw_ - 2; break;
                  case 4: in |= fy > bot - t && fy < bot && fx > 1 && fx < cw_ - 2; break;
                  case 5: {
                    double cx = cw_ / 2.0, cy = (top + bot) / 2, rx = cw_ / 2.0 - 1.5, ry = (bot - top) / 2;
                    double d = std::hypot((fx - cx) / rx, (fy - cy) / ry);
                    in |= d < 1 && d > 1 - t / std::min(rx, ry);
                    break;
                  }
                  default: {
                    double along = (fy - top) / (bot - top);
                    in |= along > 0 && along < 1 && std::fabs(fx - (1 + along * (cw_ - 3))) < t * 0.7;
                  }
                }
              }
              hit += in;
            }
          cov[static_cast<size_t>(y) * cw_ + x] = hit / 16.0f;
        }
      glyphs_.push_back(std::move(cov));
    }
  }
  int advance() const { return cw_ + 1; }
  int height() const { return ch_; }
  // Draws text; letters are picked from the characters' codes.
  int draw(Canvas& c, int x, int y, const std::string& text, Rgb col, bool bold = false) const {
    for (unsigned char ch : text) {
      if (ch != ' ') {
        const auto& g = glyphs_[ch % glyphs_.size()];
        for (int gy = 0; gy < ch_; ++gy)
          for (int gx = 0; gx < cw_; ++gx) {
            float a = g[static_cast<size_t>(gy) * cw_ + gx];
            if (a > 0) {
              c.blend(x + gx, y + gy, col, a);
              if (bold) c.blend(x + gx + 1, y + gy, col, a);
            }
          }
      }
      x += advance() + (bold ? 1 : 0);
    }
    return x;
  }

 private:
  int cw_, ch_;
  std::vector<std::vector<float>> glyphs_;
};

std::string words(Rng& rng, int chars) {
  std::string s;
  while (static_cast<int>(s.size()) < chars) {
    int n = rng.range(2, 9);
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng.range(0, 1) ? 'a' + rng.range(0, 25) : 'A' + rng.range(0, 35)));
    s.push_back(' ');
  }
  s.resize(static_cast<size_t>(chars));
  return s;
}

Canvas pokerTable() {
  Canvas c;
  Rng rng{12345};
  Font small(13), mid(16), big(28);
  // Window background: dark, with a soft vertical gradient.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) c.set(x, y, {18 + y / 60, 22 + y / 50, 30 + y / 40});
  // Menu bar with text.
  c.rect(0, 0, kW, 34, {40, 44, 52});
  for (int i = 0, x = 14; i < 9; ++i) x = small.draw(c, x, 10, words(rng, rng.range(5, 12)), {220, 220, 225}) + 20;
  // Rail and felt: an ellipse, the felt with a fine texture.
  const double cx = 960, cy = 560, rx = 760, ry = 390;
  for (int y = 120; y < 1000; ++y)
    for (int x = 150; x < 1770; ++x) {
      double d = std::hypot((x - cx) / rx, (y - cy) / ry);
      if (d > 1.0) continue;
      if (d > 0.93) {
        double shade = 1 - std::fabs(d - 0.965) * 12;
        c.set(x, y, {static_cast<int>(70 + 50 * shade), static_cast<int>(40 + 28 * shade),
                     static_cast<int>(22 + 12 * shade)});
      } else {
        double light = 1.15 - 0.5 * d;
        double n = rng.noise(0.9);
        c.set(x, y, {static_cast<int>(20 * light + n), static_cast<int>(105 * light + n),
                     static_cast<int>(55 * light + n)});
      }
    }
  // Pot text and community cards.
  big.draw(c, 860, 380, "Pote 12.450", {240, 230, 180}, true);
  for (int i = 0; i < 5; ++i) {
    int x = 700 + i * 104, y = 450;
    c.roundRect(x, y, 92, 128, 8, {250, 250, 248});
    Rgb suit = (i % 2) ? Rgb{200, 30, 40} : Rgb{20, 20, 24};
    big.draw(c, x + 8, y + 6, std::string(1, static_cast<char>('A' + i * 3)), suit, true);
    c.circle(x + 46, y + 78, 20, suit);
    c.circle(x + 70, y + 108, 7, suit);
  }
  // Six seats: panel, avatar photo, name, stack, hole cards, chips.
  const int seats[6][2] = {{860, 880}, {260, 700}, {260, 300}, {860, 140}, {1460, 300}, {1460, 700}};
  for (const auto& s : seats) {
    int x = s[0], y = s[1];
    c.roundRect(x, y, 230, 86, 14, {28, 30, 36});
    c.photo(x + 8, y + 8, 70, 70, rng, 10);
    mid.draw(c, x + 88, y + 14, words(rng, rng.range(6, 11)), {235, 235, 240}, true);
    mid.draw(c, x + 88, y + 48, "$ " + words(rng, 6), {120, 220, 140});
    for (int k = 0; k < 2; ++k) c.roundRect(x + 150 + k * 34, y - 52, 30, 44, 4, {245, 245, 245});
    for (int k = 0; k < 5; ++k) {
      Rgb chip = k % 3 == 0 ? Rgb{200, 40, 40} : k % 3 == 1 ? Rgb{30, 80, 200} : Rgb{30, 30, 30};
      c.circle(x + 115 + (s[0] < 900 ? 160 : -40), y + 120 - k * 4, 14, chip);
    }
  }
  // Action buttons and a chat box with many short lines.
  for (int i = 0; i < 3; ++i) {
    c.roundRect(1280 + i * 200, 1010, 180, 56, 10, {150 + i * 20, 40, 40});
    mid.draw(c, 1300 + i * 200, 1028, words(rng, 8), {255, 255, 255}, true);
  }
  c.roundRect(10, 880, 400, 190, 6, {12, 14, 18});
  for (int l = 0; l < 11; ++l) small.draw(c, 18, 886 + l * 16, words(rng, 44), {180 + l * 5, 190, 200});
  // The video area: photo-like, noisy.
  c.photo(1390, 40, 520, 300, rng, 14);
  return c;
}

Canvas notebookPage() {
  Canvas c;
  Rng rng{777};
  Font body(14), head(26), code(13);
  // Sidebar.
  c.rect(0, 0, 300, kH, {245, 246, 248});
  c.rect(300, 0, 1, kH, {220, 222, 226});
  for (int i = 0; i < 30; ++i) body.draw(c, 24, 30 + i * 32, words(rng, rng.range(8, 24)), {60, 64, 72});
  c.rect(8, 22 + 5 * 32, 284, 28, {225, 235, 250});
  // Title bar of the page.
  c.rect(301, 0, kW - 301, 56, {255, 255, 255});
  c.rect(301, 56, kW - 301, 1, {230, 230, 230});
  head.draw(c, 340, 14, words(rng, 30), {25, 40, 90}, true);
  int y = 90;
  for (int sec = 0; sec < 3; ++sec) {
    head.draw(c, 340, y, words(rng, rng.range(18, 34)), {30, 50, 120}, true);
    y += 44;
    for (int l = 0; l < 9; ++l, y += 21) body.draw(c, 340, y, words(rng, rng.range(90, 118)), {34, 34, 38});
    y += 16;
    if (sec == 0) {
      // A table with grid lines.
      for (int r = 0; r < 6; ++r) {
        c.rect(340, y + r * 26, 900, 1, {200, 200, 205});
        if (r == 0) c.rect(340, y + 1, 900, 25, {240, 243, 248});
        for (int col = 0; col < 5; ++col) body.draw(c, 350 + col * 180, y + r * 26 + 6, words(rng, 12), {40, 40, 45}, r == 0);
      }
      for (int col = 0; col <= 5; ++col) c.rect(340 + col * 180, y, 1, 130, {200, 200, 205});
      c.photo(1300, y - 10, 300, 180, rng, 8);
      y += 190;
    } else if (sec == 1) {
      c.rect(340, y, 1100, 150, {246, 248, 250});
      for (int l = 0; l < 8; ++l) code.draw(c, 356, y + 10 + l * 17, words(rng, rng.range(30, 100)), {150 - l * 10, 60, 140});
      y += 170;
    }
  }
  return c;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's processor time in ms (all threads) where the platform has a
// precise one (natively): the work an encode costs, whatever else runs.
double cpuMs() {
#ifndef _WIN32
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#else
  return -1;
#endif
}

struct Figure {
  double median = 0, best = 0, cpu = -1;
  size_t bytes = 0;
};

template <class F>
Figure measure(int runs, F encode) {
  std::vector<double> t, cpu;
  Figure f;
  for (int i = 0; i < runs; ++i) {
    double c0 = cpuMs();
    auto t0 = Clock::now();
    f.bytes = encode();
    t.push_back(ms(Clock::now() - t0));
    cpu.push_back(cpuMs() - c0);
  }
  std::sort(t.begin(), t.end());
  std::sort(cpu.begin(), cpu.end());
  f.median = t[t.size() / 2];
  f.best = t.front();
  if (cpuMs() >= 0) f.cpu = cpu[cpu.size() / 2];
  return f;
}

void line(const char* what, const Figure& f) {
  std::printf("  %-42s %7.1f ms median, %6.1f ms best", what, f.median, f.best);
  if (f.cpu >= 0) std::printf(", %6.1f ms cpu", f.cpu);
  std::printf(", %8zu bytes\n", f.bytes);
}

size_t spngEncode(const std::vector<std::uint8_t>& rgb, bool fast, std::string* keep = nullptr) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (fast) {
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  }
  spng_ihdr ihdr{kW, kH, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  size_t len = 0;
  if (spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    if (buf && keep) keep->assign(static_cast<char*>(buf), len);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return len;
}

void bench(const char* name, const Canvas& c, const char* outDir) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(kW) * kH * 3);
  for (size_t i = 0; i < c.px.size(); i += 4) rgb.insert(rgb.end(), {c.px[i + 2], c.px[i + 1], c.px[i]});

  std::string ours;
  Figure mine = measure(15, [&] {
    auto png = qm::encodePrintPNG(c.px, kW, kH);
    if (!png) return size_t{0};
    ours = std::move(*png);
    return ours.size();
  });
  Figure def = measure(3, [&] { return spngEncode(rgb, false); });
  Figure fast = measure(7, [&] { return spngEncode(rgb, true); });

  std::printf("bench capture (%s): %s 1920x1080\n", QM_BENCH_LABEL, name);
  line("print encoder (libdeflate 6, sub, stripes):", mine);
  line("libspng default level:", def);
  line("libspng zlib 1, no filter:", fast);
  // Wall time: the print encoder spreads its work over the cores, and the
  // wait is what a print costs. It swings with other load on the machine;
  // the processor times above show the work itself.
  double mineMs = mine.median, defMs = def.median;
  double speedup = mineMs > 0 ? defMs / mineMs : 0;
  std::printf("  speed-up %.1fx over libspng default (wall time, %u cores), size %.1f%% of it; target >= 8x: %s, "
              "<= 25 ms: %s, no larger: %s\n",
              speedup, std::thread::hardware_concurrency(), def.bytes ? 100.0 * mine.bytes / def.bytes : 0.0,
              speedup >= 8 ? "met" : "missed", mineMs <= 25 ? "met" : "missed",
              mine.bytes > 0 && mine.bytes <= def.bytes ? "met" : "missed");
  if (outDir) {
    std::string path = std::string(outDir) + "/" + name + ".png";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(ours.data(), 1, ours.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* outDir = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--out") == 0) outDir = argv[i + 1];
  bench("poker-table", pokerTable(), outDir);
  bench("notebook-page", notebookPage(), outDir);
  return 0;
}
