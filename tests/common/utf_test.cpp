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

TEST(Utf, CutsAtACharacterBoundary) {
  const std::string s = "ab\xc3\xa7" "\xe2\x82\xac" "\xf0\x9f\x82\xa1";  // a b ç € 🂡
  struct Case {
    size_t limit;
    size_t kept;
  } cases[] = {{100, 11}, {11, 11}, {10, 7}, {9, 7}, {8, 7}, {7, 7}, {6, 4}, {5, 4}, {4, 4}, {3, 2}, {2, 2}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(cutUtf8(s, c.limit), s.substr(0, c.kept)) << c.limit;
  EXPECT_EQ(cutUtf8("a\xe2\x82\xac", 3), "a");
  EXPECT_EQ(cutUtf8("\xc3\xa7", 1), "");
  // Stray continuation bytes are not characters to keep whole: cut as bytes.
  EXPECT_EQ(cutUtf8("\x80\x80\x80\x80\x80", 3), "\x80\x80\x80");
}

}  // namespace qm
