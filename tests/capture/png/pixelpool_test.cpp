#include "capture/png/pixelpool.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

class PixelPool : public ::testing::Test {
 protected:
  void SetUp() override { dropKeptPixels(); }
  void TearDown() override { dropKeptPixels(); }
  // A buffer of exactly n bytes of capacity, as a grab of that size makes.
  static std::vector<std::uint8_t> made(std::size_t n) {
    std::vector<std::uint8_t> v = takePixels(n);
    EXPECT_EQ(v.size(), n);
    EXPECT_EQ(v.capacity(), n);  // nothing kept fits: a new buffer
    return v;
  }
};

TEST_F(PixelPool, AGivenBackBufferServesTheNextGrabItHolds) {
  std::vector<std::uint8_t> a = made(1000);
  const std::uint8_t* where = a.data();
  givePixels(std::move(a));

  std::vector<std::uint8_t> again = takePixels(800);
  EXPECT_EQ(again.data(), where);
  EXPECT_EQ(again.size(), 800u);
  givePixels(std::move(again));
  // Grown back to a size it holds: still the same memory, of the asked size.
  std::vector<std::uint8_t> full = takePixels(1000);
  EXPECT_EQ(full.data(), where);
  EXPECT_EQ(full.size(), 1000u);
  givePixels(std::move(full));

  // A larger grab than any kept buffer gets a new one; the kept one stays.
  std::vector<std::uint8_t> big = made(1001);
  EXPECT_EQ(takePixels(10).data(), where);
}

TEST_F(PixelPool, KeepsTheLargerFewAndHandsOutTheSmallestThatFits) {
  std::vector<std::uint8_t> s100 = made(100), s300 = made(300), s200 = made(200);
  const std::uint8_t *at300 = s300.data(), *at200 = s200.data();
  ASSERT_EQ(kKeptPixelBuffers, 2u);
  givePixels(std::move(s100));
  givePixels(std::move(s300));
  givePixels(std::move(s200));  // the pool is full: the 100-byte buffer goes

  EXPECT_EQ(takePixels(150).data(), at200);  // not the 300-byte one
  EXPECT_EQ(takePixels(150).data(), at300);
  made(50);  // nothing left, the small one included
}

TEST_F(PixelPool, BuffersAboveAFullHdImageAreNotKept) {
  givePixels(std::vector<std::uint8_t>(kKeptPixelBytes + 4));
  made(16);
  std::vector<std::uint8_t> fullHd = made(kKeptPixelBytes);
  const std::uint8_t* where = fullHd.data();
  givePixels(std::move(fullHd));
  EXPECT_EQ(takePixels(16).data(), where);
}

}  // namespace
}  // namespace qm
