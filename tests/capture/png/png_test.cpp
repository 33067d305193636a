#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <thread>

#include "capture/png/pngdec.h"
#include "capture/png/pngenc.h"
#include "tests/capture/png/pngtestutil.h"

namespace qm {
namespace {

// A BGRA image whose every pixel differs from its neighbours, so a swapped
// channel, a skipped row or a wrong stride shows.
std::vector<std::uint8_t> pattern(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7 + y);       // blue
      p[1] = static_cast<std::uint8_t>(y * 13 + 5);      // green
      p[2] = static_cast<std::uint8_t>(x * 3 + y * 11);  // red
      p[3] = static_cast<std::uint8_t>(x + y);           // alpha: ignored
    }
  return px;
}

// Pixels no compressor can shrink: DEFLATE stores them in stored blocks,
// which end on a byte boundary.
std::vector<std::uint8_t> noise(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
  std::uint64_t s = 0x2545f4914f6cdd1dull;
  for (auto& b : px) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return px;
}

TEST(PrintEncoder, RoundTripsThroughAnIndependentDecoderAsOpaqueRGB) {
  // Large images are compressed in stripes on several threads and joined into
  // one stream: the full-HD and uneven cases cross several stripe joins, with
  // compressed blocks (the pattern, a flat screen) and stored ones (noise).
  struct Case {
    int w, h;
    char kind;  // p: pattern, n: noise, f: flat
  } cases[] = {{1, 1, 'p'},    {3, 2, 'p'},     {2, 3, 'p'},    {257, 5, 'p'},  {1920, 4, 'p'},
               {7, 300, 'p'},  {1920, 1080, 'p'}, {1000, 523, 'n'}, {1280, 720, 'f'}, {3, 40000, 'n'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + c.kind);
    auto px = c.kind == 'n' ? noise(c.w, c.h) : pattern(c.w, c.h);
    if (c.kind == 'f')
      for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(40 + i % 4);
    auto png = encodePrintPNG(px, c.w, c.h);
    ASSERT_TRUE(png) << png.error();
    pngtest::Decoded d = pngtest::decode(*png);
    ASSERT_EQ(d.rc, 0) << spng_strerror(d.rc);
    EXPECT_EQ(d.w, static_cast<std::uint32_t>(c.w));
    EXPECT_EQ(d.h, static_cast<std::uint32_t>(c.h));
    EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(d.ihdr.bit_depth, 8);
    EXPECT_EQ(d.ihdr.interlace_method, 0);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Stripes come as IDAT chunks of their own, one after the other.
    EXPECT_TRUE(std::regex_match(pngtest::chunkTypes(*png), std::regex("IHDR (IDAT )+IEND "))) << pngtest::chunkTypes(*png);
    size_t bad = 0;
    for (size_t i = 0; i < px.size(); i += 4)
      if (d.rgba8[i] != px[i + 2] || d.rgba8[i + 1] != px[i + 1] || d.rgba8[i + 2] != px[i] || d.rgba8[i + 3] != 255)
        ++bad;
    EXPECT_EQ(bad, 0u);
  }
}

// Prints saved at the same moment each get their own rows and compressors:
// every file decodes to its own pixels.
TEST(PrintEncoder, ConcurrentLargePrintsStayApart) {
  constexpr int kPrints = 4;
  std::vector<std::vector<std::uint8_t>> images;
  for (int k = 0; k < kPrints; ++k) images.push_back(k % 2 ? noise(900 + k, 700) : pattern(900 + k, 700));
  std::vector<Result<std::string>> pngs(kPrints, fail("não rodou"));
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> ts;
    for (int k = 0; k < kPrints; ++k) ts.emplace_back([&, k] { pngs[k] = encodePrintPNG(images[k], 900 + k, 700); });
    for (auto& t : ts) t.join();
    for (int k = 0; k < kPrints; ++k) {
      SCOPED_TRACE("round " + std::to_string(round) + " print " + std::to_string(k));
      ASSERT_TRUE(pngs[k]) << pngs[k].error();
      pngtest::Decoded d = pngtest::decode(*pngs[k]);
      ASSERT_EQ(d.rc, 0) << spng_strerror(d.rc);
      ASSERT_EQ(d.w, static_cast<std::uint32_t>(900 + k));
      size_t bad = 0;
      for (size_t i = 0; i < images[k].size(); i += 4)
        bad += d.rgba8[i] != images[k][i + 2] || d.rgba8[i + 1] != images[k][i + 1] || d.rgba8[i + 2] != images[k][i];
      EXPECT_EQ(bad, 0u);
    }
  }
}

TEST(PrintEncoder, RefusesImagesThatDoNotAddUp) {
  std::vector<std::uint8_t> px(16);
  EXPECT_FALSE(encodePrintPNG(px, 0, 4));
  EXPECT_FALSE(encodePrintPNG(px, 2, -1));
  EXPECT_FALSE(encodePrintPNG(px, 2, 3));  // 24 bytes needed
  EXPECT_FALSE(encodePrintPNG(px, 1, 3));  // 12 bytes needed, 16 given
  // Dimensions whose byte count overflows 32 bits must not wrap to 16.
  EXPECT_FALSE(encodePrintPNG(px, 65536, 65536));
  EXPECT_TRUE(encodePrintPNG(px, 2, 2));
}

// --- decoding over white ------------------------------------------------------

std::array<std::uint8_t, 4> pixelAt(const capImg& img, int x, int y) {
  const std::uint8_t* p = &img.Pix[(static_cast<size_t>(y) * img.W + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(PngOverWhite, CompositesStraightSixteenBitComponents) {
  // RGBA16 samples (r, g, b, a); the fixture encoder takes them host-endian.
  struct Px {
    std::uint16_t r, g, b, a;
    std::array<std::uint8_t, 4> bgra;
  } cases[] = {
      {0, 0, 0, 0, {255, 255, 255, 255}},               // transparent: white
      {0x1234, 0xabcd, 0xffff, 0, {255, 255, 255, 255}},  // colour under alpha 0 does not matter
      {0, 0, 0, 32768, {127, 127, 127, 255}},           // half-transparent black: grey 127
      {0xab00, 0x12ff, 0x7f80, 65535, {0x7f, 0x12, 0xab, 255}},  // opaque: the high bytes
      {65535, 0, 0, 16384, {191, 191, 255, 255}},       // red at a quarter
  };
  pngtest::Fixture f;
  f.w = std::size(cases);
  f.h = 1;
  f.depth = 16;
  for (const Px& p : cases)
    for (std::uint16_t v : {p.r, p.g, p.b, p.a}) {
      std::uint8_t b[2];
      std::memcpy(b, &v, 2);
      f.pixels.insert(f.pixels.end(), b, b + 2);
    }
  auto img = decodePNGOverWhite(pngtest::encode(f));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->W, static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(pixelAt(*img, static_cast<int>(i), 0), cases[i].bgra) << i;
}

TEST(PngOverWhite, GreyPaletteInterlacedAndEightBitForms) {
  // 8-bit RGBA: black at alpha 128 is (0 + 65535 - 32896) >> 8 = 127.
  pngtest::Fixture rgba8;
  rgba8.w = 2;
  rgba8.pixels = {10, 20, 30, 255, 0, 0, 0, 128};
  // Grey 8-bit with a tRNS grey level: that level becomes transparent.
  pngtest::Fixture grey;
  grey.w = 3;
  grey.colorType = SPNG_COLOR_TYPE_GRAYSCALE;
  grey.pixels = {0, 77, 200};
  grey.haveTrnsGray = true;
  grey.trnsGray = 77;
  // Palette of two colours.
  pngtest::Fixture pal;
  pal.w = 2;
  pal.colorType = SPNG_COLOR_TYPE_INDEXED;
  pal.plte = {{1, 2, 3, 0}, {250, 128, 9, 0}};
  pal.pixels = {1, 0};
  // Interlaced RGB, 9 x 9 so every pass has pixels.
  pngtest::Fixture inter;
  inter.w = inter.h = 9;
  inter.colorType = SPNG_COLOR_TYPE_TRUECOLOR;
  inter.interlaced = true;
  for (int i = 0; i < 81; ++i)
    for (int c = 0; c < 3; ++c) inter.pixels.push_back(static_cast<std::uint8_t>(i * 3 + c));

  struct Case {
    const char* name;
    const pngtest::Fixture& f;
    int x, y;
    std::array<std::uint8_t, 4> bgra;
  } cases[] = {
      {"rgba8 opaque", rgba8, 0, 0, {30, 20, 10, 255}},
      {"rgba8 half black", rgba8, 1, 0, {127, 127, 127, 255}},
      {"grey black", grey, 0, 0, {0, 0, 0, 255}},
      {"grey transparent level", grey, 1, 0, {255, 255, 255, 255}},
      {"grey 200", grey, 2, 0, {200, 200, 200, 255}},
      {"palette 1", pal, 0, 0, {9, 128, 250, 255}},
      {"palette 0", pal, 1, 0, {3, 2, 1, 255}},
      {"interlaced first", inter, 0, 0, {2, 1, 0, 255}},
      {"interlaced middle", inter, 4, 4, {(40 * 3 + 2) & 255, (40 * 3 + 1) & 255, (40 * 3) & 255, 255}},
      {"interlaced last", inter, 8, 8, {(80 * 3 + 2) & 255, (80 * 3 + 1) & 255, (80 * 3) & 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string png = pngtest::encode(c.f);
    ASSERT_FALSE(png.empty());
    auto img = decodePNGOverWhite(png);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(pixelAt(*img, c.x, c.y), c.bgra);
  }
}

// The whole image through libspng's one-call decode into 16-bit RGBA, laid
// over white as the header states: the row-by-row decode must give the same
// bytes for every form, interlaced or not.
std::vector<std::uint8_t> wholeImageOverWhite(const std::string& png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  size_t n = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &n)) return {};
  std::vector<std::uint16_t> px(n / 2);
  if (spng_decode_image(ctx.get(), px.data(), n, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS)) return {};
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i < px.size(); i += 4) {
    std::uint32_t a = px[i + 3];
    for (int c : {2, 1, 0}) out.push_back(static_cast<std::uint8_t>((px[i + c] * a / 65535 + 65535 - a) >> 8));
    out.push_back(255);
  }
  return out;
}

TEST(PngOverWhite, EveryFormAndSizeMatchesAWholeImageDecode) {
  // Sizes where some Adam7 passes are empty (1 x 1, one row, one column),
  // where passes end mid-step, and a few whole blocks of 8.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {2, 3}, {5, 1}, {1, 6}, {9, 9},
                                                           {13, 7}, {17, 33}, {64, 16}};
  struct Form {
    std::uint8_t type, depth;
    int channels;
  } forms[] = {
      {SPNG_COLOR_TYPE_GRAYSCALE, 1, 1},       {SPNG_COLOR_TYPE_GRAYSCALE, 4, 1},
      {SPNG_COLOR_TYPE_GRAYSCALE, 8, 1},       {SPNG_COLOR_TYPE_GRAYSCALE, 16, 1},
      {SPNG_COLOR_TYPE_INDEXED, 2, 1},         {SPNG_COLOR_TYPE_INDEXED, 8, 1},
      {SPNG_COLOR_TYPE_TRUECOLOR, 8, 3},       {SPNG_COLOR_TYPE_TRUECOLOR, 16, 3},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2}, {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, 2},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4}, {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 4},
  };
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (const Form& form : forms)
    for (auto [w, h] : sizes)
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE("type " + std::to_string(form.type) + " depth " + std::to_string(form.depth) + " " +
                     std::to_string(w) + "x" + std::to_string(h) + (interlaced ? " interlaced" : ""));
        pngtest::Fixture f;
        f.w = w;
        f.h = h;
        f.colorType = form.type;
        f.depth = form.depth;
        f.interlaced = interlaced;
        f.pixels.resize((static_cast<size_t>(w) * form.channels * form.depth + 7) / 8 * h);
        for (auto& b : f.pixels) {
          seed ^= seed << 13;
          seed ^= seed >> 7;
          seed ^= seed << 17;
          b = static_cast<std::uint8_t>(seed >> 32);
        }
        if (form.type == SPNG_COLOR_TYPE_INDEXED)
          for (int i = 0; i < 1 << form.depth; ++i)
            f.plte.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i * 3 + 1), 0});
        if (form.type == SPNG_COLOR_TYPE_GRAYSCALE && form.depth == 8) {
          f.haveTrnsGray = true;
          f.trnsGray = f.pixels[0];
        }
        std::string png = pngtest::encode(f);
        ASSERT_FALSE(png.empty());
        std::vector<std::uint8_t> want = wholeImageOverWhite(png);
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * 4);
        auto img = decodePNGOverWhite(png);
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->W, static_cast<int>(w));
        EXPECT_EQ(img->H, static_cast<int>(h));
        EXPECT_TRUE(img->Pix == want);
      }
}

TEST(PngOverWhite, DamagedOrOversizedFilesAreRefused) {
  pngtest::Fixture f;
  f.w = 4;
  f.h = 4;
  f.pixels.assign(64, 9);
  std::string good = pngtest::encode(f);
  ASSERT_TRUE(decodePNGOverWhite(good));

  // An IHDR claiming 8001 x 8000 (64,008,000 pixels) with a correct CRC:
  // refused by its size before any pixel memory, whatever follows.
  auto withSize = [&](std::uint32_t w, std::uint32_t h) { return pngtest::withSize(good, w, h); };
  auto big = decodePNGOverWhite(withSize(8001, 8000));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "imagem grande demais (mais de 64 milhões de pixels)");
  // 65536 x 65536 overflows 32 bits to 0; the size is computed in 64.
  EXPECT_FALSE(decodePNGOverWhite(withSize(65536, 65536)));
  // 8000 x 8000 passes the size check and fails on the missing pixel data.
  auto exact = decodePNGOverWhite(withSize(8000, 8000));
  ASSERT_FALSE(exact);
  EXPECT_NE(exact.error(), big.error());

  std::string truncated = good.substr(0, good.size() - 20);
  std::string flipped = good;
  flipped[45] ^= 0x40;  // inside IDAT: its CRC no longer matches
  for (const std::string& bad : {std::string(), std::string("not a png at all"), std::string(good, 0, 8), truncated,
                                 flipped}) {
    auto r = decodePNGOverWhite(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("PNG inválido", 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace qm
