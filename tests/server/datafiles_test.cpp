#include "server/datafiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace qm {
namespace {

// Both gates on the same bodies: what the write gate says, and what the serve
// gate answers (the re-emitted form, or "" for the covering script).
TEST(DataFiles, BothGatesTable) {
  const std::string reemitted = "window.MF_NOTAS = {\"a\":[1,2]};\n";
  // Values nested as deep as JSON may be read, and one level deeper.
  const std::string deepest = std::string(256, '[') + std::string(256, ']');
  const std::string tooDeep = "[" + deepest + "]";
  struct Case {
    const char* name;
    std::string body;
    bool write;
    std::string served;
  } cases[] = {
      {"comment, object, ; and line feed", "/* notas */\nwindow.MF_NOTAS = {\"a\":[1,2]};\n", true, reemitted},
      {"without the final ;", "/* notas */\nwindow.MF_NOTAS = {\"a\":[1,2]}\n", true, reemitted},
      {"no comment, tight", "window.MF_NOTAS={\"a\":[1,2]}", true, reemitted},
      {"name of 1 after MF_", "window.MF_A = 1;", false, "window.MF_A = 1;\n"},
      {"name of 20 after MF_", "window.MF_ABCDEFGHIJKLMNOPQRST = 1;", true, "window.MF_ABCDEFGHIJKLMNOPQRST = 1;\n"},
      {"name of 21 after MF_", "window.MF_ABCDEFGHIJKLMNOPQRSTU = 1;", false,
       "window.MF_ABCDEFGHIJKLMNOPQRSTU = 1;\n"},
      {"small letters in the name", "window.MF_notas = 1;", false, ""},
      {"value then ;;", "window.MF_NOTAS = 1;;", false, ""},
      {"two comments", "/* a */ /* b */ window.MF_NOTAS = [true];", false, "window.MF_NOTAS = [true];\n"},
      {"comment with text between", "/* a */ alert(1) /* b */ window.MF_NOTAS = null", false,
       "window.MF_NOTAS = null;\n"},
      {"trailing statement", "window.MF_NOTAS = 1; alert(1)", false, ""},
      {"code after the value", "window.MF_NOTAS = {}\nfetch('x')", false, ""},
      {"empty file", "", false, ""},
      {"only white space", " \n\t", false, ""},
      {"string value with ; and */", "window.MF_TX = \"a;*/b\";", true, "window.MF_TX = \"a;*/b\";\n"},
      {"form feed and CR around", "\f\r\nwindow.MF_NOTAS =\f\"x\"\r\n;\f", true, "window.MF_NOTAS = \"x\"\r\n;\n"},
      {"no-break space at the end", "window.MF_NOTAS = 1;\xC2\xA0", false, ""},
      {"vertical tab is no white space", "window.MF_NOTAS = 1;\v", false, ""},
      {"not JSON (single quotes)", "window.MF_NOTAS = {'a':1};", false, ""},
      {"missing window.", "MF_NOTAS = 1;", false, ""},
      {"comment not closed", "/* x window.MF_NOTAS = 1;", false, ""},
      {"value nested 256 deep", "window.MF_NOTAS = " + deepest + ";", true, "window.MF_NOTAS = " + deepest + ";\n"},
      {"value nested 257 deep", "window.MF_NOTAS = " + tooDeep + ";", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validDataJS(c.body), c.write) << c.name;
    auto d = parseDataJS(c.body);
    EXPECT_EQ(d ? reemitDataJS(*d) : "", c.served) << c.name;
  }
}

TEST(DataFiles, CoveringScriptText) {
  std::string s = coveringScript("/data/sub/notas.js");
  EXPECT_TRUE(s.starts_with("window.__qmDataBad=1;"));
  EXPECT_NE(s.find("\"O arquivo do caderno (/data/sub/notas.js) tem algo que não é anotação (código colocado por "
                   "fora). Por segurança ele não abriu. Restaure um backup em data\\\\backups ou fale com o suporte.\""),
            std::string::npos);
  EXPECT_NE(s.find("DOMContentLoaded"), std::string::npos);
  EXPECT_NE(s.find("position:fixed;inset:0;z-index:2147483647;background:#0b0f0d;color:#e9efec;display:flex;"
                   "align-items:center;justify-content:center;padding:40px;font:16px/1.6 Segoe "
                   "UI,sans-serif;text-align:center"),
            std::string::npos);
  EXPECT_NE(s.find("textContent"), std::string::npos);  // plain text, never markup
  EXPECT_EQ(s.find('\n'), s.size() - 1);                // one line
}

// Every body the write gate accepts is served as the re-emitted form of the
// same value: bodies built from pieces around a value, white space of every
// kind, with and without ";" and comments.
TEST(DataFiles, EveryAcceptedBodyIsServed) {
  const std::vector<std::string> values = {"1", "{\"a\":\"x;y\"}", "[1, 2 ,3 ]", "\"*/\"", "null", "{}", "-0.5e3",
                                           "\"a\\\"b\"", "{\"k\":\"\xC3\xA9\"}"};
  const std::vector<std::string> spaces = {"", " ", "\n", "\t", "\r\n", "\f", "\v", "\xC2\xA0", " \n\f "};
  const std::vector<std::string> comments = {"", "/* x */", "/**/", "/* a * b **/", "/* ; */\n"};
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string value = pick(values);
    std::string body = pick(spaces) + pick(comments) + pick(spaces) + "window.MF_NOTAS" + pick(spaces) + "=" +
                       pick(spaces) + value + pick(spaces) + (rng() % 2 ? ";" : "") + pick(spaces);
    if (!validDataJS(body)) continue;
    ++accepted;
    auto d = parseDataJS(body);
    ASSERT_TRUE(d) << "accepted on write, covered on serve: [" << body << "]";
    EXPECT_EQ(d->name, "MF_NOTAS");
    // The served value is the written one, less JSON white space around it.
    std::string v = d->value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    EXPECT_EQ(v, value) << "[" << body << "]";
  }
  EXPECT_GT(accepted, 500);
}

// Long runs of blanks wherever white space may stand: accepted on write and
// served unchanged, in time linear in the run (the serve gate once retried its
// tail from every blank: 10 s and then the covering script for 100,000).
TEST(DataFiles, LongBlankRunsAreServedUnchangedAndFast) {
  const std::string blanks(100000, ' ');
  struct Case {
    const char* name;
    std::string body, value;
  } cases[] = {
      {"in a string", "window.MF_NOTAS = {\"t\":\"" + blanks + "\"};", "{\"t\":\"" + blanks + "\"}"},
      {"inside the value", "window.MF_NOTAS = [1," + blanks + "2];", "[1," + blanks + "2]"},
      {"before the ;", "window.MF_NOTAS = 1" + blanks + ";", "1" + blanks},
      {"after the ;", "window.MF_NOTAS = 1;" + blanks, "1"},
      {"around =", "window.MF_NOTAS" + blanks + "=" + blanks + "1;", "1"},
      {"in the comment", "/*" + blanks + "*/" + blanks + "window.MF_NOTAS = 1;", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(validDataJS(c.body)) << c.name;
    // The best of three serves, against a bound far above a linear pass and
    // far below the retrying one, so a busy machine does not decide.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto d = parseDataJS(c.body);
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ASSERT_TRUE(d) << c.name;
      EXPECT_EQ(d->value, c.value) << c.name;
    }
    EXPECT_LT(best, 1000.0) << c.name;
  }
  const std::string body = "window.MF_NOTAS = {\"t\":\"" + blanks + "\"};";
  EXPECT_EQ(reemitDataJS(*parseDataJS(body)), body + "\n");
}

TEST(DataFiles, MegabyteFilesPassBothGates) {
  std::string big = "window.MF_GRANDE = [";
  for (int i = 0; i < 200000; ++i) big += (i ? ",\"mão " : "\"mão ") + std::to_string(i) + "\"";
  big += "];\n";
  ASSERT_GT(big.size(), 2u << 20);
  EXPECT_TRUE(validDataJS(big));
  auto d = parseDataJS(big);
  ASSERT_TRUE(d);
  EXPECT_EQ(reemitDataJS(*d), big);
  EXPECT_FALSE(parseDataJS(big + "alert(1)"));
}

}  // namespace
}  // namespace qm
