/*
 * Pins the exact JSON text of a print record, the shape of record ids, and two decisions taken
 * after a capture: whether to ask for a tag, and which steps a save takes. The JSON checks compare
 * against literal text, so key order, escaping and number format are part of what is fixed. The
 * decision functions get their inputs as plain structs, so each rule is one table row and needs no
 * window or keyboard.
 */
#include "capture/print/printrec.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "capture/print/savedecision.h"

namespace qm {
namespace {

TEST(PrintRecord, KeysInOrderAndEmptyVideoFieldsLeftOut) {
  printRec r;
  r.id = "pr1765000000000007";
  r.file = "assets/prints/2026-12/print-20261216-235959-042.png";
  r.ts = 1765000000000;
  r.w = 1920;
  r.h = 1080;
  r.title = "Mesa <1> & co";
  r.proc = "";
  r.mode = "tela";
  EXPECT_EQ(printRecJson(r),
            R"({"id":"pr1765000000000007","file":"assets/prints/2026-12/print-20261216-235959-042.png","tag":"",)"
            R"("label":"","group":"","ts":1765000000000,"w":1920,"h":1080,"title":"Mesa \u003c1\u003e \u0026 co",)"
            R"("proc":"","mode":"tela"})");
}

TEST(PrintRecord, OptionalKeysWhenSet) {
  printRec r;
  r.id = "vd1";
  r.tag = "t";
  r.label = "3-bet";
  r.group = "Cash";
  r.mode = "recorte";
  r.dur = 12.5;
  r.size = 4096;
  r.shape = "area";
  r.draw = true;
  // The second window has no process name, so its "p" key is left out of the expected text while
  // t, s and r stay.
  r.wins = {{"Mesa 1", "table.exe", 0.75, {0, 0, 800, 600}}, {"(barra de tarefas)", "", 0.25, {0, 600, 800, 40}}};
  EXPECT_EQ(printRecJson(r),
            R"({"id":"vd1","file":"","tag":"t","label":"3-bet","group":"Cash","ts":0,"w":0,"h":0,"title":"",)"
            R"("proc":"","mode":"recorte","dur":12.5,"size":4096,"shape":"area","draw":true,"wins":[)"
            R"({"t":"Mesa 1","p":"table.exe","s":0.75,"r":[0,0,800,600]},)"
            R"x({"t":"(barra de tarefas)","s":0.25,"r":[0,600,800,40]}]})x");
  // Whole numbers are written without a decimal part: 3 rather than 3.0, and 1 for the window's
  // share. The accented letter stays as UTF-8 instead of becoming an escape.
  r.dur = 3;
  r.wins = {{"só", "", 1, {1, 2, 3, 4}}};
  std::string j = printRecJson(r);
  EXPECT_NE(j.find(R"("dur":3,)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"({"t":"só","s":1,"r":[1,2,3,4]})"), std::string::npos) << j;
}

TEST(PrintRecord, Ids) {
  // The last argument is padded to three digits, so 7 ends the id as 007 and 0 as 000. This keeps
  // ids of one prefix and timestamp length equally long.
  EXPECT_EQ(printId("pr", 1765000000123, 7), "pr1765000000123007");
  EXPECT_EQ(printId("vd", 1765000000123, 999), "vd1765000000123999");
  EXPECT_EQ(printId("pr", 1765000000123, 0), "pr1765000000123000");
  // 200 draws out of 1000 values give about 181 different ones on average, so asking for more than
  // 50 leaves chance ample room while a stuck generator fails.
  std::set<int> seen;
  const std::regex form("pr[0-9]{13}[0-9]{3}");
  for (int i = 0; i < 200; ++i) {
    std::string id = newPrintId("pr");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    int n = random1000();
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 999);
    seen.insert(n);
  }
  EXPECT_GT(seen.size(), 50u) << "the three digits are drawn, not counted";
}

// Shift flips askTag unless it belongs to the trigger keys. An armed drawing, the result card and
// a preset tag each rule the menu out before that: the rows with askTag off and Shift held would
// say yes by inversion alone, and still expect no.
TEST(AfterCapture, TagMenuDecision) {
  struct Case {
    const char* name;
    askInputs in;
    bool want;
  };
  const Case cases[] = {
      {"askTag on", {.askTag = true}, true},
      {"askTag off", {.askTag = false}, false},
      {"Shift inverts on", {.askTag = true, .shiftHeld = true}, false},
      {"Shift inverts off", {.askTag = false, .shiftHeld = true}, true},
      {"Shift of Alt+Shift+W does not invert", {.askTag = true, .shiftHeld = true, .shiftInTrigger = true}, true},
      {"Shift of the trigger with askTag off", {.askTag = false, .shiftHeld = true, .shiftInTrigger = true}, false},
      {"draw armed", {.askTag = true, .drawArmed = true}, false},
      {"draw armed and Shift", {.askTag = false, .drawArmed = true, .shiftHeld = true}, false},
      {"result card", {.askTag = true, .snipCard = true, .shiftHeld = true}, false},
      {"preset tag", {.askTag = true, .preset = true}, false},
      {"preset tag and Shift", {.askTag = false, .shiftHeld = true, .preset = true}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(askForTag(k.in), k.want) << k.name;
}

TEST(AfterCapture, SavePlan) {
  struct Case {
    const char* name;
    saveInputs in;
    savePlan want;
  };
  // The card needs both webview2 and haveEnv. With either missing, an armed drawing falls back to
  // the draw flag. A direct print gets the clipboard and no card, even when snipCard or an armed
  // drawing asks for one.
  const Case cases[] = {
      {"plain", {}, {false, false, false, false}},
      {"clipboard", {.clipboard = true}, {false, true, false, false}},
      {"draw in webview2 goes to the card", {.drawArmed = true, .webview2 = true, .haveEnv = true}, {true, true, false, true}},
      {"draw in the browser fallback", {.drawArmed = true}, {false, false, true, true}},
      {"draw without an environment", {.drawArmed = true, .webview2 = true}, {false, false, true, true}},
      {"snipCard", {.snipCard = true, .webview2 = true, .haveEnv = true}, {true, true, false, true}},
      {"page print with snipCard", {.direct = true, .snipCard = true, .webview2 = true, .haveEnv = true},
       {false, true, false, false}},
      {"page print with draw", {.direct = true, .drawArmed = true, .webview2 = true, .haveEnv = true},
       {false, true, true, true}},
  };
  for (const Case& k : cases) {
    // Fields are compared one at a time, so a failure names the field as well as the row.
    savePlan p = planSave(k.in);
    EXPECT_EQ(p.card, k.want.card) << k.name;
    EXPECT_EQ(p.clipboard, k.want.clipboard) << k.name;
    EXPECT_EQ(p.draw, k.want.draw) << k.name;
    EXPECT_EQ(p.clearDraw, k.want.clearDraw) << k.name;
  }
}

}  // namespace
}  // namespace qm
