/*
 * Turns the bubble's state into pixels. bubCompose draws back to front into a transparent square:
 * the disk, the fan's buttons, the centre, then the hovered button's label. The pictures come from
 * bubImages, which decodes and tints a PNG on first use, scales it to the size asked for and keeps
 * both results; bubBlit then lays the scaled one over what is already there. Decoded images are
 * straight RGBA, while scaled images and the frame are premultiplied BGRA, so bubBoxScale is where
 * the format changes.
 */
#include "capture/bubble/bubblepaint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps the artwork's shading: 197 is the green of #22C55E, so a pixel with G 197 gets c itself
// and a darker one proportionally less. With c 200 and G 98 the result is 99; a G above 197 can
// pass 255 and is capped.
std::uint8_t tinted(int c, int G) { return static_cast<std::uint8_t>(std::min(255, c * G / 197)); }

}  // namespace

void bubRecolor(rgbaImg& img, std::string_view colour) {
  if (colour.size() != 7 || colour[0] != '#' || colour == "#22C55E" || colour == "#22c55e") return;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hexDigit(colour[1 + 2 * i]), lo = hexDigit(colour[2 + 2 * i]);
    // All three channels are parsed before a pixel is touched, so a bad digit leaves the image as
    // it was.
    if (hi < 0 || lo < 0) return;
    v[i] = hi * 16 + lo;
  }
  for (size_t i = 0; i + 3 < img.px.size(); i += 4) {
    int R = img.px[i], G = img.px[i + 1], B = img.px[i + 2];
    // Picks clearly green pixels: the artwork's (34, 197, 94) leads by 163 and 103, while white
    // and grey lead by 0 and stay. Alpha is not changed.
    if (G - R > 30 && G - B > 20) {
      img.px[i] = tinted(v[0], G);
      img.px[i + 1] = tinted(v[1], G);
      img.px[i + 2] = tinted(v[2], G);
    }
  }
}

std::vector<std::uint8_t> bubBoxScale(const rgbaImg& src, int w, int h) {
  if (w <= 0 || h <= 0 || src.w <= 0 || src.h <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
  const long long sw = src.w, sh = src.h;
  for (long long i = 0; i < h; ++i) {
    // Source rows covered by output row i. Shrinking 10 rows to 4 gives 0-2, 2-5, 5-7 and 7-10,
    // without gaps. When enlarging, the range could be empty, so it takes at least one row.
    // Columns work the same way.
    long long y0 = sh * i / h, y1 = std::max(sh * (i + 1) / h, y0 + 1);
    for (long long j = 0; j < w; ++j) {
      long long x0 = sw * j / w, x1 = std::max(sw * (j + 1) / w, x0 + 1);
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (long long y = y0; y < y1 && y < sh; ++y)
        for (long long x = x0; x < x1 && x < sw; ++x) {
          const std::uint8_t* p = &src.px[static_cast<size_t>((y * sw + x) * 4)];
          // Colours are weighted by alpha, so the hidden colour of transparent pixels does not
          // bleed into the edges.
          r += std::uint64_t(p[0]) * p[3];
          g += std::uint64_t(p[1]) * p[3];
          b += std::uint64_t(p[2]) * p[3];
          a += p[3];
          ++n;
        }
      if (n == 0 || a == 0) continue;
      std::uint8_t* o = &out[static_cast<size_t>((i * w + j) * 4)];
      // Red and blue swap places here. Dividing by n and 255 yields premultiplied values: one
      // opaque red pixel among three transparent ones gives red 63 and alpha 63.
      o[0] = static_cast<std::uint8_t>(b / n / 255);
      o[1] = static_cast<std::uint8_t>(g / n / 255);
      o[2] = static_cast<std::uint8_t>(r / n / 255);
      o[3] = static_cast<std::uint8_t>(a / n);
    }
  }
  return out;
}

void bubBlit(std::vector<std::uint8_t>& buf, int side, const std::vector<std::uint8_t>* img, int w, int h,
             double opacity, int x, int y) {
  if (!img || opacity <= 0 || img->size() < static_cast<size_t>(w) * h * 4) return;
  // Opacity as a fraction of 256, so 1.0 becomes 256 and the shift by 8 changes nothing. Callers
  // keep opacity at 1 or below; more would overflow the bytes.
  const unsigned k = static_cast<unsigned>(opacity * 256 + 0.5);
  for (int i = 0; i < h; ++i) {
    int ty = y + i;
    if (ty < 0 || ty >= side) continue;
    for (int j = 0; j < w; ++j) {
      int tx = x + j;
      if (tx < 0 || tx >= side) continue;
      const std::uint8_t* s = &(*img)[static_cast<size_t>(i * w + j) * 4];
      unsigned a = (s[3] * k) >> 8;
      if (a == 0) continue;
      std::uint8_t* t = &buf[(static_cast<size_t>(ty) * side + tx) * 4];
      // The source is premultiplied, so colour and alpha take the same factor k. An opaque 200 at
      // k 128 adds 100 with alpha 127; over a 100 that leaves 50, the result is 150.
      for (int c = 0; c < 3; ++c) t[c] = static_cast<std::uint8_t>(((s[c] * k) >> 8) + t[c] * (255 - a) / 255);
      t[3] = static_cast<std::uint8_t>(a + (255 - a) * t[3] / 255);
    }
  }
}

bubImages::bubImages(loader load) : load_(std::move(load)) {}

void bubImages::setTint(const std::string& colour) {
  if (colour == tint_) return;
  tint_ = colour;
  // The tint is baked into both caches. Pointers handed out earlier by asset and scaled die here.
  assets_.clear();
  scaled_.clear();
}

const rgbaImg* bubImages::asset(const std::string& name) {
  if (auto it = assets_.find(name); it != assets_.end()) return &it->second;
  auto bytes = load_ ? load_("bubble_assets/" + name + ".png") : std::nullopt;
  // Failures are not cached, so the next call tries again.
  if (!bytes) return nullptr;
  auto img = decodePNGStraight(*bytes);
  if (!img) return nullptr;
  bubRecolor(*img, tint_);
  return &assets_.emplace(name, std::move(*img)).first->second;
}

const std::vector<std::uint8_t>* bubImages::scaled(const std::string& name, int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  std::string key = name + "/" + std::to_string(w) + "/" + std::to_string(h);
  if (auto it = scaled_.find(key); it != scaled_.end()) return &it->second;
  const rgbaImg* src = asset(name);
  if (!src) return nullptr;
  auto px = bubBoxScale(*src, w, h);
  // A simple bound: at 121 entries everything goes before the new one is added. A pointer from an
  // earlier call may die, so bubCompose uses each one in a single bubBlit.
  if (scaled_.size() > 120) scaled_.clear();
  return &scaled_.emplace(std::move(key), std::move(px)).first->second;
}

std::vector<std::uint8_t> bubCompose(const bubbleState& b, bool recording, int idle, bubImages& imgs) {
  const int W = b.W, S = b.S;
  std::vector<std::uint8_t> buf(static_cast<size_t>(W) * W * 4, 0);
  // e eases the animation out (p 0.5 gives 0.875) and drives the distances and the centre; f
  // scales the buttons from 0.55 to full size; m is the middle of the square.
  const double p = b.anim, e = 1 - std::pow(1 - p, 3), f = 0.55 + 0.45 * e, bd = 0.7 * S, m = W * 0.5;
  if (p > 0.01) {
    // A dark translucent disk under the fan: no pixel of it is fully
    // transparent, so the whole disk takes the mouse while the fan is open.
    // The disk is symmetric about both middle lines of the square (pixel
    // centres at x and W - 1 - x lie equally far from m): one quarter is
    // computed and mirrored.
    const double L = (0.5 * bd + 1.22 * S + 8) * f;
    const int half = (W + 1) / 2;
    for (int y = 0; y < half; ++y) {
      const double dy = y + 0.5 - m;
      for (int x = 0; x < half; ++x) {
        const double dx = x + 0.5 - m, d = std::sqrt(dx * dx + dy * dy);
        if (d > L) continue;
        const double u = 1 - d / L;
        unsigned a = static_cast<std::uint8_t>(static_cast<int>((u * 0.42 * u + 0.03) * p * 255));
        // At p 1 alpha runs from 114 in the middle to about 7 at the rim. Early on, at p 0.2, the
        // rim would come to 1, so it is lifted to 2.
        if (a < 2) a = 2;
        const std::uint8_t px[4] = {static_cast<std::uint8_t>(a * 12 / 255), static_cast<std::uint8_t>(a * 15 / 255),
                                    static_cast<std::uint8_t>(a * 11 / 255), static_cast<std::uint8_t>(a)};
        // With an odd W the middle line is written twice; this is a plain copy, not a blend, so it
        // does no harm.
        for (int ty : {y, W - 1 - y})
          for (int tx : {x, W - 1 - x}) std::memcpy(&buf[(static_cast<size_t>(ty) * W + tx) * 4], px, 4);
      }
    }
    for (size_t i = 0; i < b.btns.size(); ++i) {
      const bubBtn& btn = b.btns[i];
      // hover is 0 for the centre and i + 1 for button i; -1 means nothing.
      const bool hov = b.hover == static_cast<int>(i) + 1;
      const int r = hov ? static_cast<int>(1.08 * bd) : static_cast<int>(f * bd);
      const std::string name = "btn-" + btn.key + (hov ? "-h" : "");
      bubBlit(buf, W, imgs.scaled(name, r, r), r, r, std::min(1.0, 1.3 * p), static_cast<int>(btn.dx * e + m - r * 0.5),
              static_cast<int>(btn.dy * e + m - r * 0.5));
    }
  }
  // An idle value outside 15..100, including 0 for unset, means 0.62. It is the centre's opacity
  // with the fan closed and rises to 1 as e does: idle 30 at e 0.875 gives 0.9125.
  const double q = idle >= 15 && idle <= 100 ? idle / 100.0 : 0.62;
  double v = (0.66 + 0.34 * e) * S;
  if (recording && v < 0.82 * S) v = 0.82 * S;
  if (b.hover == 0 && p > 0.5) v = 1.04 * S;
  const int iv = static_cast<int>(v);
  const int at = static_cast<int>(m - v * 0.5);
  bubBlit(buf, W, imgs.scaled(recording ? "center-rec" : "center", iv, iv), iv, iv, recording ? 1.0 : q + (1 - q) * e,
          at, at);
  if (b.hover >= 1 && b.hover <= static_cast<int>(b.btns.size()) && p > 0.9) {
    const std::string name = "lbl-" + b.btns[static_cast<size_t>(b.hover - 1)].key;
    if (const rgbaImg* lbl = imgs.asset(name); lbl && lbl->h > 0) {
      const int H = static_cast<int>(std::max(24.0 * b.dpi / 96, 0.4 * S));
      // Keeps the label's proportions: 200 x 50 at height 24 becomes 96 wide.
      const int w = H * lbl->w / lbl->h;
      const double g = 0.5 * S + 0.5 * H + 10;
      // Drawn at the size it takes on screen, on the side opposite the fan.
      bubBlit(buf, W, imgs.scaled(name, w, H), w, H, 1.0, static_cast<int>(m - b.dirX * g - w * 0.5),
              static_cast<int>(m - b.dirY * g - H * 0.5));
    }
  }
  return buf;
}

}  // namespace qm
