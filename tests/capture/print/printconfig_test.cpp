/*
 * Checks how configuration text becomes a print configuration record, and how that record and its
 * file change together. Decode cases start from the defaults, read a text over them and compare
 * the whole record as JSON, so an unexpected change in another field also fails. The file tests
 * write a text, call loadPrintConfig() and look at getPrintCfg(); some then call setAskTag() or
 * rememberRecentTag() and look at the record and the file again. That record is shared by the
 * whole process, so these tests load before they look at it, which clears what an earlier test
 * left.
 */
#include "capture/print/printconfig.h"

#include <gtest/gtest.h>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/random.h"

namespace qm {
namespace {

// An absent list becomes null while an empty one becomes [], so a comparison can tell the two
// apart.
Json strings(const CfgList<std::string>& l) { return l ? Json(*l) : Json(); }

// Every field of a record as JSON, so a whole record compares in one check
// and a failure shows which field differs.
Json dump(const printConfig& c) {
  // Both stay null when the record has no such list; they turn into arrays only inside the checks
  // below.
  Json groups, keys;
  if (c.groups) {
    groups = Json::array();
    for (const auto& g : *c.groups) {
      // The same rule one level down: a group without tags gives null, as the "MTT" case expects,
      // and not [].
      Json tags;
      if (g.tags) {
        tags = Json::array();
        for (const auto& t : *g.tags) tags.push_back({{"id", t.id}, {"label", t.label}});
      }
      groups.push_back({{"name", g.name}, {"tags", tags}});
    }
  }
  if (c.tagKeys) {
    keys = Json::array();
    for (const auto& k : *c.tagKeys) keys.push_back({{"key", k.key}, {"tag", k.tag}, {"mode", k.mode}});
  }
  return {{"enabled", c.enabled},       {"hotRegion", c.hotRegion},
          {"hotWindow", c.hotWindow},   {"hotScreen", c.hotScreen},
          {"hotRecord", c.hotRecord},   {"hotDraw", c.hotDraw},
          {"noBubble", c.noBubble},
          {"bubble", {{"color", c.bubble.color}, {"idle", c.bubble.idle}, {"items", strings(c.bubble.items)},
                      {"click", c.bubble.click}}},
          {"copyDir", c.copyDir},       {"copyPrints", c.copyPrints},
          {"copyVideos", c.copyVideos}, {"ctrlClick", c.ctrlClick},
          {"clickMod", c.clickMod},     {"askTag", c.askTag},
          {"snipCard", c.snipCard},     {"clipboard", c.clipboard},
          {"sound", c.sound},           {"tray", c.tray},
          {"notify", c.notify},         {"onlyProcs", strings(c.onlyProcs)},
          {"exceptProcs", strings(c.exceptProcs)},
          {"groups", groups},           {"tagKeys", keys},
          {"recent", strings(c.recent)}};
}

// Whatever the text leaves unset shows its default here, since the record is filled with the
// defaults before the decode.
Json decoded(std::string_view text) {
  printConfig c = printConfigDefaults();
  decodePrintConfig(text, c);
  return dump(c);
}

// Pins the defaults themselves. The decode cases below build their expected values from
// printConfigDefaults(), so a changed default would go unnoticed there.
TEST(PrintConfigDefaults, AreTheDocumentedValues) {
  Json d = dump(printConfigDefaults());
  EXPECT_EQ(d["enabled"], false);
  EXPECT_EQ(d["hotRegion"], "Alt+Shift+S");
  EXPECT_EQ(d["hotWindow"], "Alt+Shift+W");
  EXPECT_EQ(d["hotScreen"], "");
  EXPECT_EQ(d["hotRecord"], "Alt+Shift+R");
  EXPECT_EQ(d["hotDraw"], "");
  EXPECT_EQ(d["clickMod"], "ctrl");
  for (const char* on : {"askTag", "ctrlClick", "sound", "tray", "notify"}) EXPECT_EQ(d[on], true) << on;
  for (const char* off : {"noBubble", "copyPrints", "copyVideos", "snipCard", "clipboard"}) EXPECT_EQ(d[off], false) << off;
  // Absent lists must be null and not empty: an empty list is a value that a file can set.
  for (const char* absent : {"onlyProcs", "exceptProcs", "groups", "tagKeys", "recent"})
    EXPECT_TRUE(d[absent].is_null()) << absent;
  EXPECT_EQ(d["bubble"], (Json{{"color", ""}, {"idle", 0}, {"items", nullptr}, {"click", ""}}));
}

TEST(PrintConfigDecode, LenientRulesKeepDefaultsWhereTheFileSaysNothingUsable) {
  struct Case {
    const char* name;
    const char* text;
    // A change replaces a top-level member whole, so a bubble case has to spell out all four inner
    // members, even those that keep their defaults.
    Json changes;  // members that differ from the defaults
  };
  const Case cases[] = {
      {"not json", "{\"enabled\":true", Json::object()},
      {"not an object", "[{\"enabled\":true}]", Json::object()},
      {"empty text", "", Json::object()},
      {"only enabled", R"({"enabled":true})", {{"enabled", true}}},
      {"wrong type keeps that field only", R"({"enabled":"true","hotWindow":"F9","sound":0})",
       {{"hotWindow", "F9"}}},
      {"null keeps the default", R"({"ctrlClick":null,"hotRecord":null,"recent":null})", Json::object()},
      {"keys without regard to case", R"({"ENABLED":true,"hotwindow":"F8","CLICKMOD":"alt"})",
       {{"enabled", true}, {"hotWindow", "F8"}, {"clickMod", "alt"}}},
      {"an exact match wins", R"({"Tray":true,"tray":false,"TRAY":true})", {{"tray", false}}},
      {"unknown keys ignored", R"({"zzz":1,"enabled":true})", {{"enabled", true}}},
      {"empty except list differs from absent", R"({"exceptProcs":[]})", {{"exceptProcs", Json::array()}}},
      {"null except list is absent", R"({"exceptProcs":null})", Json::object()},
      {"a list with a stray element keeps the default", R"({"onlyProcs":["pokerstars",7],"recent":"a"})",
       Json::object()},
      {"lists of texts", R"({"onlyProcs":["a.exe","b"],"recent":["t1","t2"]})",
       {{"onlyProcs", {"a.exe", "b"}}, {"recent", {"t1", "t2"}}}},
      {"bubble read leniently", R"({"Bubble":{"COLOR":"#ff0000","idle":"40","items":["print","rec"],"click":"menu"}})",
       {{"bubble", {{"color", "#ff0000"}, {"idle", 0}, {"items", {"print", "rec"}}, {"click", "menu"}}}}},
      {"bubble idle integer", R"({"bubble":{"idle":55}})",
       {{"bubble", {{"color", ""}, {"idle", 55}, {"items", nullptr}, {"click", ""}}}}},
      {"bubble idle fraction keeps the default", R"({"bubble":{"idle":55.5}})", Json::object()},
      {"bubble of the wrong type", R"({"bubble":[1],"noBubble":true})", {{"noBubble", true}}},
      {"groups and tags", R"({"groups":[{"Name":"Cash","tags":[{"id":"c1","label":"3-bet"},{"ID":"c2","label":5}]},
                                        {"name":"MTT"}]})",
       {{"groups",
         {{{"name", "Cash"}, {"tags", {{{"id", "c1"}, {"label", "3-bet"}}, {{"id", "c2"}, {"label", ""}}}}},
          {{"name", "MTT"}, {"tags", nullptr}}}}}},
      {"a group that is not a record keeps the default", R"({"groups":[{"name":"A"},"B"]})", Json::object()},
      {"tag keys", R"({"tagKeys":[{"key":"Ctrl+F1","tag":"c1"},{"key":"mouse4","tag":"c2","mode":"screen"}]})",
       {{"tagKeys",
         {{{"key", "Ctrl+F1"}, {"tag", "c1"}, {"mode", ""}}, {{"key", "mouse4"}, {"tag", "c2"}, {"mode", "screen"}}}}}},
  };
  for (const Case& k : cases) {
    Json want = dump(printConfigDefaults());
    // For {"enabled":true} only want["enabled"] is replaced; the other members must still equal
    // the defaults.
    for (auto it = k.changes.begin(); it != k.changes.end(); ++it) want[it.key()] = it.value();
    EXPECT_EQ(decoded(k.text), want) << k.name;
  }
}

// The id goes to the front, its earlier occurrences are dropped, and the list is cut to eight from
// the end.
TEST(PrintConfigRecent, NewestFirstWithoutDuplicatesAtMostEight) {
  using V = std::vector<std::string>;
  // Exactly eight entries, so one new id is enough to push out the last.
  const V ah{"a", "b", "c", "d", "e", "f", "g", "h"};
  struct Case {
    V recent;
    const char* id;
    V want;
  };
  // Adding "i" to the full list drops "h". Adding "e" only moves it forward, so "h" stays. The
  // last case holds "x" twice, and both old copies must go.
  const Case cases[] = {
      {ah, "i", {"i", "a", "b", "c", "d", "e", "f", "g"}},
      {ah, "e", {"e", "a", "b", "c", "d", "f", "g", "h"}},
      {ah, "a", ah},
      {{}, "x", {"x"}},
      {{"a", "x", "b", "x"}, "x", {"x", "a", "b"}},
  };
  for (const Case& k : cases) EXPECT_EQ(recentWith(k.recent, k.id), k.want) << k.id;
}

class PrintConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps a repeated run from finding files left in the folder by an earlier
    // one.
    root = fs::join(::testing::TempDir(), "cfg-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(fs::join(root, "data")));
    // Must come before printConfigPath(), whose result lies under this folder.
    app().programDir = root;
    path = printConfigPath();
  }
  void put(std::string_view text) { ASSERT_TRUE(fs::writeFile(path, text)); }
  std::string root, path;
};

TEST_F(PrintConfigFile, PathIsInTheDataFolder) {
  EXPECT_EQ(path, fs::join(fs::join(root, "data"), "print-config.json"));
}

TEST_F(PrintConfigFile, LoadReadsTheFileAndFallsBackToDefaults) {
  // SetUp makes the data folder but no file, so this load finds nothing to read.
  loadPrintConfig();
  EXPECT_EQ(dump(getPrintCfg()), dump(printConfigDefaults())) << "no file";

  put(R"({"enabled":true,"tray":false,"recent":["a"]})");
  loadPrintConfig();
  // A copy of the record, so the checks that follow all look at one state.
  printConfig c = getPrintCfg();
  EXPECT_TRUE(c.enabled);
  EXPECT_FALSE(c.tray);
  ASSERT_TRUE(c.recent);
  EXPECT_EQ(*c.recent, std::vector<std::string>{"a"});

  // The record held enabled=true and tray=false just before. A file that is not JSON resets it to
  // the defaults and does not keep those values.
  put("not json at all");
  loadPrintConfig();
  EXPECT_EQ(dump(getPrintCfg()), dump(printConfigDefaults())) << "broken file";
}

// The switch changes the record in memory. With no file to read, the second load brings back the
// default, true.
TEST_F(PrintConfigFile, AskTagSwitchLastsUntilTheNextLoad) {
  loadPrintConfig();
  setAskTag(false);
  EXPECT_FALSE(getPrintCfg().askTag);
  loadPrintConfig();
  EXPECT_TRUE(getPrintCfg().askTag);
}

// Remembering a tag never creates the configuration file: the list grows in memory, newest first,
// and neither the file nor its temporary name appears.
TEST_F(PrintConfigFile, RecentWithoutAFileChangesOnlyMemory) {
  loadPrintConfig();
  rememberRecentTag("t1");
  rememberRecentTag("t2");
  printConfig c = getPrintCfg();
  ASSERT_TRUE(c.recent);
  EXPECT_EQ(*c.recent, (std::vector<std::string>{"t2", "t1"}));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".tmp-ov"));
}

TEST_F(PrintConfigFile, RecentRewriteKeepsEveryOtherMemberSortedAndIndented) {
  // The page wrote a different "recent" since the last load: memory wins.
  put(R"({"recent":["x"],"zeta":{"n":1.5,"big":12345678901},"Alpha":[true,null],"enabled":true,"txt":"<b>&"})");
  loadPrintConfig();
  // Written without a load afterwards, so the record still holds ["x"]. Adding "t9" therefore
  // gives ["t9","x"], and "page" is lost.
  put(R"({"recent":["page"],"zeta":{"n":1.5,"big":12345678901},"Alpha":[true,null],"enabled":true,"txt":"<b>&"})");
  rememberRecentTag("t9");
  auto text = fs::readFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"Alpha\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"enabled\": true,\n"
            "  \"recent\": [\n"
            "    \"t9\",\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"txt\": \"\\u003cb\\u003e\\u0026\",\n"
            "  \"zeta\": {\n"
            "    \"big\": 12345678901,\n"
            "    \"n\": 1.5\n"
            "  }\n"
            "}");
  // The temporary file must be gone once the rewrite has succeeded.
  EXPECT_FALSE(fs::exists(path + ".tmp-ov"));
}

// Covers an array, broken JSON and a bare string. There is no object to put "recent" into, so the
// bytes on disk stay as they were while the list in memory still takes the tag.
TEST_F(PrintConfigFile, RecentLeavesAFileThatIsNotAnObjectAlone) {
  for (const char* content : {"[1,2]", "{broken", "\"text\""}) {
    put(content);
    // Each round loads again, which resets the record to the defaults and removes the "t1" of the
    // round before.
    loadPrintConfig();
    rememberRecentTag("t1");
    EXPECT_EQ(fs::readFile(path).value_or("?"), content);
    ASSERT_TRUE(getPrintCfg().recent);
    EXPECT_EQ(getPrintCfg().recent->front(), "t1");
  }
}

TEST_F(PrintConfigFile, FailedRecentWriteKeepsTheOldFile) {
  const std::string old = R"({"enabled":true,"recent":["a"]})";
  put(old);
  loadPrintConfig();
  // A folder in the way of the temporary name makes the write fail.
  ASSERT_TRUE(fs::makeDirs(path + ".tmp-ov"));
  // The rewrite goes through the temporary name, so a failure there leaves the real file
  // untouched.
  rememberRecentTag("b");
  EXPECT_EQ(fs::readFile(path).value_or("?"), old);
  // Memory moves on although the write failed: the record has "b" while the file still lists only
  // "a".
  EXPECT_EQ(*getPrintCfg().recent, (std::vector<std::string>{"b", "a"}));
  (void)fs::remove(path + ".tmp-ov");
}

// A change to the recent list has to publish a new list. If it edited the shared one in place, the
// copy taken earlier would show "c" as well.
TEST_F(PrintConfigFile, CopiesShareListsButNeverSeeLaterChanges) {
  put(R"({"recent":["a","b"]})");
  loadPrintConfig();
  printConfig before = getPrintCfg();
  rememberRecentTag("c");
  EXPECT_EQ(*before.recent, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*getPrintCfg().recent, (std::vector<std::string>{"c", "a", "b"}));
}

}  // namespace
}  // namespace qm
