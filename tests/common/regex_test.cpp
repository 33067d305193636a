/*
 * Pins down what callers of the regex wrapper rely on: replacing all matches with or without
 * Unicode, where lines end, and harmless behaviour after a bad pattern.
 */
#include "common/regex.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Regex, ReplaceEveryMatch) {
  struct {
    const char* pattern;
    bool unicode;
    const char* in;
    const char* out;
  } cases[] = {
      {"a+", false, "baaacaa", "b-c-"},
      {"x*", false, "ab", "-a-b-"},  // empty matches step over one character
      {"x*", true, "\xff\xc3\xa9", "-\xff-\xc3\xa9-"},  // a stray byte, then é, kept whole
      {"[\\t\\n\\f\\r ]+", true, "a \t\n b\vc", "a-b\vc"},
      {"(?i)música", true, "MÚSICA e Música", "- e -"},
      {"(?i)música", false, "MÚSICA e Música", "MÚSICA e -"},  // bytes only: Ú is not folded
      {"z", true, "", ""},
  };
  // An empty match must still move on, or replace would never end; in Unicode mode the step is a
  // whole character, so é is not split.
  for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern, Regex::none, c.unicode).replace(c.in, "-"), c.out) << c.pattern << " on " << c.in;
}

TEST(Regex, LineFeedAloneEndsALine) {
  Regex dot(".+", Regex::none, true);
  auto m = dot.match("a\rb\nc");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], (std::pair<size_t, size_t>{0, 3}));
  // The $ also matches just before a final line feed.
  EXPECT_TRUE(Regex("^a$", Regex::none).test("a\n"));
  EXPECT_FALSE(Regex("^a$", Regex::none).test("a\r"));
}

// An unclosed group leaves the object usable: replace hands the input back unchanged.
TEST(Regex, BadPatternMatchesNothing) {
  Regex bad("(", Regex::none);
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.test("("));
  EXPECT_EQ(bad.replace("(x", "-"), "(x");
}

}  // namespace
}  // namespace qm
