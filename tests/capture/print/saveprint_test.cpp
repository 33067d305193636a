/*
 * Runs the save of a captured image with its outside effects replaced by functions that write down
 * each call, then compares the calls as one string, so both the choice of steps and their order
 * are fixed. A test builds an image, a configuration from JSON and a Rig, and hands the Rig's
 * functions to savePrint. Two process-wide values steer the path as well: the drawing deadline and
 * the flag for a print requested by the page. The fixture zeroes both around each test so that one
 * test cannot redirect the next.
 */
#include "capture/print/saveprint.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/clock.h"
#include "common/json.h"
#include "common/log.h"

namespace qm {
namespace {

capImg image(const char* mode = "janela") {
  capImg img;
  img.W = 3;
  img.H = 2;
  // Four bytes for each of the 3 x 2 pixels, 24 in total; the size has to agree with W and H.
  img.Pix.assign(3 * 2 * 4, 200);
  img.Title = "Mesa 1";
  img.Proc = "mesa.exe";
  img.Mode = mode;
  return img;
}

// Every call the save makes, in order, as text.
struct Rig {
  std::vector<std::string> calls;
  // A record ends in one of these two lists, depending on whether the save took the queue or the
  // card.
  std::vector<printRec> queued, carded;
  LocalTime pngTime{};
  bool pngFails = false;
  bool cardReady = false;
  bool tray = true;

  // The functions hold a pointer to this Rig, so it has to outlive the save and must not be moved.
  // Switches such as pngFails are read at the moment of the call.
  saveDeps deps() {
    saveDeps d;
    d.writePNG = [this](const capImg& img, const LocalTime& t) -> Result<pngFile> {
      pngTime = t;
      // Noted before the failure is returned, so a failed attempt still shows up in the list.
      calls.push_back("png");
      if (pngFails) return fail("disco cheio");
      // The first path is the one the record carries; the second is the full path, used as the
      // source of the PC copy.
      return pngFile{"assets/prints/2026-12/print-x.png", "C:\\nb\\assets\\prints\\2026-12\\print-x.png"};
    };
    // Writes the width alone, so the 3-pixel test image appears as "clip 3".
    d.toClipboard = [this](const capImg& img) { calls.push_back("clip " + std::to_string(img.W)); };
    d.toPC = [this](const std::string& f, const std::string& dir) { calls.push_back("pc " + f + " -> " + dir); };
    // This question and trayShown are not written down, which keeps the expected strings to real
    // effects.
    d.cardReady = [this] { return cardReady; };
    d.toCard = [this](const printRec& r) {
      calls.push_back("card");
      carded.push_back(r);
    };
    d.trayShown = [this] { return tray; };
    d.balloon = [this](const std::string& t, const std::string& x) { calls.push_back("balloon " + t + ": " + x); };
    d.queue = [this](const printRec& r) -> Status {
      calls.push_back("queue");
      queued.push_back(r);
      return {};
    };
    return d;
  }
  // Every call is followed by a semicolon and a space, the last one included, so expected strings
  // end that way too.
  std::string joined() const {
    std::string s;
    for (const std::string& c : calls) s += c + "; ";
    return s;
  }
};

// Decodes on top of the defaults, so a test names just the settings it changes and "{}" stands for
// the defaults.
printConfig config(std::string_view json) {
  printConfig c = printConfigDefaults();
  decodePrintConfig(json, c);
  return c;
}

class SavePrint : public ::testing::Test {
 protected:
  void SetUp() override {
    drawUntil() = 0;
    directPrint() = 0;
  }
  void TearDown() override {
    drawUntil() = 0;
    directPrint() = 0;
  }
};

TEST_F(SavePrint, PathsAndCopies) {
  const printTagPick tagged{"h1", "3-bet", "Mãos"};
  struct Case {
    const char* name;
    const char* cfg;
    bool direct, armed, cardReady, tray;
    printTagPick tag;
    const char* calls;
    bool draw;
  };
  // The PNG always comes first, then the clipboard and the PC copy if wanted, then either the card
  // or the queue. A notice follows the queue alone, when the tray icon is shown and notify is on.
  // Under the defaults there is a notice but no clipboard copy.
  const Case cases[] = {
      {"plain print: file path, notice", "{}", false, false, false, true, {},
       "png; queue; balloon Print salvo: Caderno geral; ", false},
      {"tagged notice names group and label", "{}", false, false, false, true, tagged,
       "png; queue; balloon Print salvo: Mãos › 3-bet; ", false},
      {"no tray icon, no notice", "{}", false, false, false, false, {}, "png; queue; ", false},
      {"notify off", R"({"notify":false})", false, false, false, true, {}, "png; queue; ", false},
      {"clipboard and PC copy", R"({"clipboard":true,"copyPrints":true,"copyDir":"D:\\copias"})", false, false, false,
       true, {}, "png; clip 3; pc C:\\nb\\assets\\prints\\2026-12\\print-x.png -> D:\\copias; queue; balloon Print salvo: Caderno geral; ",
       false},
      {"copyPrints without a folder copies nothing", R"({"copyPrints":true})", false, false, false, false, {},
       "png; queue; ", false},
      {"page-requested print always reaches the clipboard, never the card", R"({"snipCard":true})", true, false, true,
       false, {}, "png; clip 3; queue; ", false},
      {"draw armed without the card: file path with draw", "{}", false, true, false, false, {}, "png; queue; ", true},
      {"draw armed with the card: clipboard whatever the setting, then the card", "{}", false, true, true, false, tagged,
       "png; clip 3; card; ", false},
      {"snipCard with the card", R"({"snipCard":true,"copyPrints":true,"copyDir":"E:\\"})", false, false, true, true,
       {}, "png; clip 3; pc C:\\nb\\assets\\prints\\2026-12\\print-x.png -> E:\\; card; ", false},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp once per test, not per row, so it is called by hand to keep a flag
    // from reaching the next row.
    SetUp();
    Rig rig;
    rig.cardReady = c.cardReady;
    rig.tray = c.tray;
    if (c.direct) directPrint() = 1;
    if (c.armed) armDraw();
    savePrint(image(), c.tag, config(c.cfg), rig.deps());
    EXPECT_EQ(rig.joined(), c.calls) << c.name;
    EXPECT_EQ(directPrint().load(), 0) << c.name << ": the save takes the flag";
    if (c.armed) {
      EXPECT_EQ(drawUntil().load(), 0) << c.name << ": the deadline is used up";
    }
    // Picks whichever list was filled; the size check then fails if the save delivered nothing, or
    // delivered twice.
    const std::vector<printRec>& out = rig.queued.empty() ? rig.carded : rig.queued;
    ASSERT_EQ(out.size(), 1u) << c.name;
    // The record asks for drawing only when it was armed and no card was ready. With the card, the
    // record carries false.
    EXPECT_EQ(out[0].draw, c.draw) << c.name;
    EXPECT_EQ(out[0].tag, c.tag.tag) << c.name;
    EXPECT_EQ(out[0].label, c.tag.label) << c.name;
    EXPECT_EQ(out[0].group, c.tag.group) << c.name;
  }
}

// All copies are switched on, so an empty tail after "png; " proves that the failure stopped them
// and the queue as well.
TEST_F(SavePrint, FailedPngStopsEverything) {
  Rig rig;
  rig.pngFails = true;
  armDraw();
  directPrint() = 1;
  // Kept for comparison, because the deadline depends on the clock and cannot be written as a
  // constant.
  std::int64_t armedUntil = drawUntil();
  savePrint(image(), {"h1", "3-bet", "Mãos"}, config(R"({"clipboard":true,"copyPrints":true,"copyDir":"D:\\c"})"),
            rig.deps());
  EXPECT_EQ(rig.joined(), "png; ");
  EXPECT_EQ(drawUntil().load(), armedUntil) << "a failed save leaves the drawing deadline for the next print";
  EXPECT_EQ(directPrint().load(), 0) << "the save took the page's flag before it failed";
}

TEST_F(SavePrint, RecordCarriesTheImageAndTheSaveTime) {
  capImg region = image("recorte");
  region.Title = "";
  region.Proc = "";
  region.Titles = {{"Mesa 1", "mesa.exe", 0.75, {0, 0, 3, 1}}, {"(barra de tarefas)", "", 0.25, {0, 1, 3, 1}}};
  Rig rig;
  // The save reads the clock itself, so the timestamp is checked against readings taken just
  // before and just after it.
  std::int64_t before = unixMillis();
  savePrint(region, {}, config("{}"), rig.deps());
  std::int64_t after = unixMillis();
  ASSERT_EQ(rig.queued.size(), 1u);
  const printRec& r = rig.queued[0];
  EXPECT_GE(r.ts, before);
  EXPECT_LE(r.ts, after);
  LocalTime lt = rig.pngTime;
  EXPECT_GE(lt.year, 2024) << "the file is named after the local time of the save";
  // The id repeats the record's own timestamp and adds three digits. With 13 digits of
  // milliseconds that makes 2 + 13 + 3 = 18 characters.
  EXPECT_EQ(r.id.substr(0, 2 + std::to_string(r.ts).size()), "pr" + std::to_string(r.ts));
  EXPECT_EQ(r.id.size(), 2 + std::to_string(r.ts).size() + 3);
  // Id and timestamp differ on every run, so they are taken from the record; the rest of the text
  // is fixed.
  EXPECT_EQ(printRecJson(r),
            "{\"id\":\"" + r.id + "\",\"file\":\"assets/prints/2026-12/print-x.png\",\"tag\":\"\",\"label\":\"\","
            "\"group\":\"\",\"ts\":" + std::to_string(r.ts) + ",\"w\":3,\"h\":2,\"title\":\"\",\"proc\":\"\","
            "\"mode\":\"recorte\",\"wins\":[{\"t\":\"Mesa 1\",\"p\":\"mesa.exe\",\"s\":0.75,\"r\":[0,0,3,1]},"
            "{\"t\":\"(barra de tarefas)\",\"s\":0.25,\"r\":[0,1,3,1]}]}");

  // This image lists no windows, so "wins" must be missing: the text has to close right after the
  // mode.
  Rig screen;
  capImg tela = image("tela");
  tela.Title = "";
  tela.Proc = "";
  savePrint(tela, {}, config("{}"), screen.deps());
  ASSERT_EQ(screen.queued.size(), 1u);
  std::string json = printRecJson(screen.queued[0]);
  EXPECT_NE(json.find("\"title\":\"\",\"proc\":\"\",\"mode\":\"tela\"}"), std::string::npos) << json;
}

TEST_F(SavePrint, DrawDeadlineLastsTwoMinutes) {
  std::int64_t before = unixMillis();
  armDraw();
  EXPECT_TRUE(drawArmed());
  // 120'000 milliseconds are two minutes. The lower limit uses the time before arming and the
  // upper one the time now, so a slow run does not fail.
  EXPECT_GE(drawUntil().load(), before + 120'000);
  EXPECT_LE(drawUntil().load(), unixMillis() + 120'000);
  // One millisecond in the past is enough to expire; the value is not zero, so this shows that the
  // clock is consulted.
  drawUntil() = unixMillis() - 1;
  EXPECT_FALSE(drawArmed()) << "an expired deadline is not armed";
}

}  // namespace
}  // namespace qm
