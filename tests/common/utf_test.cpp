#include "common/utf.h"

#include <gtest/gtest.h>

namespace qm {

TEST(Utf, RoundTripsAcrossPlanes) {
  std::string s = "Zé Ação — 🂡 poker";
  std::u16string u = toU16(s);
  EXPECT_EQ(u.size(), 18u);  // the card is a surrogate pair
  EXPECT_EQ(fromU16(u), s);
}

TEST(Utf, InvalidInputBecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xff" "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                 // overlong "/"
      {"\xED\xA0\x80", fffd + fffd + fffd},      // encoded surrogate
      {"\xE2\x82", fffd + fffd},                 // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(fromU16(u"a\xD800" "b"), "a" + fffd + "b");  // lone surrogate
}

TEST(Utf, AsciiCaseFolding) {
  EXPECT_EQ(asciiLower("LocalHost:É"), "localhost:É");
  EXPECT_TRUE(iequalsAscii("X-OV-Token", "x-ov-token"));
  EXPECT_FALSE(iequalsAscii("abc", "abd"));
}

}  // namespace qm
