#include "common/json.h"

#include <gtest/gtest.h>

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

}  // namespace qm
