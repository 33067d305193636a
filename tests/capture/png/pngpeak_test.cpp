// The memory a PNG decode takes at its peak, counted by replacing the
// program's allocator (so this test is a program of its own): the output
// image and a few rows, however the file is laid out and wherever it fails.
// libspng's own row buffers come from malloc and are not counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "capture/png/pngdec.h"
#include "tests/capture/png/pngtestutil.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);  // holds the block's size

void* counted(size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<size_t*>(p) = n;
  size_t now = liveBytes += n;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}
void uncounted(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  liveBytes -= *reinterpret_cast<size_t*>(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace qm {
namespace {

// Bytes taken above what was held before, at the decode's peak.
struct Peak {
  size_t base = liveBytes.load();
  Peak() { peakBytes = base; }
  size_t taken() const { return peakBytes.load() - base; }
};

// The output (4 bytes a pixel) and four rows of 16-bit pixels.
size_t allowed(size_t w, size_t h) { return w * h * 4 + 4 * w * 8; }

std::string rgbImage(std::uint32_t w, std::uint32_t h, bool interlaced) {
  pngtest::Fixture f;
  f.w = w;
  f.h = h;
  f.colorType = SPNG_COLOR_TYPE_TRUECOLOR;
  f.interlaced = interlaced;
  f.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i * 31 / 7);
  return pngtest::encode(f);
}

TEST(PngDecodePeak, FailedDecodesTakeNoMoreThanTheOutput) {
  // A 1 x 1 interlaced RGB file whose header claims 8000 x 8000: inside the
  // pixel limit, and its few bytes of data end in the first row.
  std::string oneByOne = rgbImage(1, 1, true);
  ASSERT_FALSE(oneByOne.empty());
  std::string claimsBig = pngtest::withSize(oneByOne, 8000, 8000);
  EXPECT_EQ(claimsBig.size(), 69u);
  // A whole interlaced image cut inside its last pass: most rows decoded.
  std::string whole = rgbImage(1000, 700, true);
  std::string cut = whole.substr(0, whole.size() * 3 / 4);

  struct Case {
    const char* name;
    const std::string& png;
    size_t w, h;
  } cases[] = {{"69 bytes claiming 8000x8000", claimsBig, 8000, 8000}, {"cut in its last pass", cut, 1000, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peak peak;
    auto img = decodePNGOverWhite(c.png);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().rfind("PNG inválido", 0), 0u) << img.error();
    EXPECT_LE(peak.taken(), allowed(c.w, c.h));
  }
}

TEST(PngDecodePeak, WholeDecodesTakeTheOutputAndAFewRows) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    std::string png = rgbImage(1000, 700, interlaced);
    ASSERT_FALSE(png.empty());
    Peak peak;
    auto img = decodePNGOverWhite(png);
    ASSERT_TRUE(img) << img.error();
    EXPECT_GE(peak.taken(), 1000u * 700 * 4);  // the counting sees the output
    EXPECT_LE(peak.taken(), allowed(1000, 700));
  }
}

}  // namespace
}  // namespace qm
