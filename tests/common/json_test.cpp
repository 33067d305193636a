#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {

TEST(JsonText, SortsKeysEscapesHtmlAndReplacesBadUtf8) {
  Json v{{"z", 1}, {"a", "<b>&amp;</b>"}, {"m", std::string("ok\xff")}};
  EXPECT_EQ(jsonText(v), "{\"a\":\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\",\"m\":\"ok\xEF\xBF\xBD\",\"z\":1}");
}

TEST(JsonLenient, KeysMatchWithoutCaseAndWrongTypesReadAsZero) {
  Json o = jsonObjectLenient(R"({"mode":3,"DELAY":"2","on":true,"ids":["a",1,"b"],"Name":"x"})");
  EXPECT_EQ(jsonInt(o, "Mode"), 3);
  EXPECT_EQ(jsonInt(o, "Delay"), 0);  // a text does not decode into a number
  EXPECT_TRUE(jsonBool(o, "On"));
  EXPECT_EQ(jsonStrings(o, "IDs"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(jsonString(o, "name"), "x");
  EXPECT_EQ(jsonString(o, "missing"), "");
}

TEST(JsonLenient, ExactKeyWinsOverCaseInsensitiveOne) {
  Json o = jsonObjectLenient(R"({"on":false,"On":true})");
  EXPECT_TRUE(jsonBool(o, "On"));
  EXPECT_FALSE(jsonBool(o, "on"));
}

TEST(JsonLenient, BrokenBodiesGiveAnEmptyObject) {
  for (const char* body : {"", "{", "[1,2]", "nul", "{\"a\":1}x"}) {
    EXPECT_TRUE(jsonObjectLenient(body).empty()) << body;
    EXPECT_FALSE(jsonParse(body).has_value() && jsonParse(body)->is_object()) << body;
  }
}

// depth levels of arrays ('a'), of objects under "k" ('o'), or of both in
// turn ('m'), around the value 1.
std::string nested(int depth, char kind) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    bool array = kind == 'a' || (kind == 'm' && i % 2 == 0);
    open += array ? "[" : "{\"k\":";
    close.insert(0, array ? "]" : "}");
  }
  return open + "1" + close;
}

TEST(JsonDepth, EveryReaderTakes256LevelsAndRefuses257) {
  for (char kind : {'a', 'o', 'm'})
    for (int depth : {0, 1, 255, 256, 257, 300}) {
      const std::string text = nested(depth, kind);
      const bool ok = depth <= kJsonMaxDepth;
      const std::string at = std::string(1, kind) + std::to_string(depth);
      EXPECT_EQ(jsonParse(text).has_value(), ok) << at;
      EXPECT_EQ(jsonParseOrdered(text).has_value(), ok) << at;
      EXPECT_EQ(jsonValid(text), ok) << at;
      const std::string body = "{\"IDs\":[\"a\"],\"x\":" + text + "}";  // one level more
      EXPECT_EQ(jsonStrings(jsonObjectLenient(body), "IDs").size(), depth < kJsonMaxDepth ? 1u : 0u) << at;
      if (ok) {
        EXPECT_EQ(jsonText(*jsonParse(text)), text) << at;  // and written out again
      }
    }
}

TEST(JsonDepth, CountsOpenLevelsOnlyNotBracketsInStringsOrSiblings) {
  std::string siblings = "[";
  for (int i = 0; i < 40; ++i) siblings += (i ? "," : "") + nested(kJsonMaxDepth - 1, 'm');
  siblings += "]";
  EXPECT_TRUE(jsonValid(siblings));
  EXPECT_TRUE(jsonParse(siblings).has_value());
  const std::string inString = "{\"s\":\"" + std::string(1000, '[') + "\\\"{{{\"}";
  EXPECT_TRUE(jsonParse(inString).has_value());
  EXPECT_TRUE(jsonValid(inString));
  // Other faults still count as before.
  for (const char* bad : {"[1,]", "{\"a\"}", "[1] x", "01"}) {
    EXPECT_FALSE(jsonValid(bad)) << bad;
    EXPECT_FALSE(jsonParseOrdered(bad).has_value()) << bad;
  }
}

// A request body nested deeper than a thread's stack can copy or write out
// (copying 20,000 levels overflows 8 MiB in the sanitized build, 2 MiB in
// the Windows one). It must be refused, not end the program.
TEST(JsonDepth, TextDeepEnoughToExhaustAStackIsRefused) {
  const int depth = 20000;
  const std::string body = "{\"IDs\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(jsonObjectLenient(body).empty());
  EXPECT_FALSE(jsonParse(body).has_value());
  EXPECT_FALSE(jsonParseOrdered(body).has_value());
  EXPECT_FALSE(jsonValid(body));
}

}  // namespace qm
