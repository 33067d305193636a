/*
 * Checks the card shown after a print: where it is placed, how its size is stored, which codes its
 * edges map to, and how prints and commands pass through it. Placement and hit codes are plain
 * calculations, while the size rules work on a file in a fresh folder. The last test uses state
 * shared by the whole process, namely the current card, its command list and the queue under the
 * program folder. It therefore sets that folder before putting prints and resets the card at both
 * ends.
 */
#include "capture/snip/snipcard.h"

#include <gtest/gtest.h>

#include "capture/print/printqueue.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/random.h"
#include "tests/common/eventrecorder.h"

namespace qm {
namespace {

// A monitor at the origin with its taskbar along the bottom. Both rectangles hold edges (left,
// top, right, bottom), not sizes, which only matters once a monitor starts elsewhere.
monInfo monitor(int w, int h, int taskbar = 40) {
  monInfo m;
  m.Mon = {0, 0, w, h};
  m.Work = {0, 0, w, h - taskbar};
  return m;
}

// The scale is the monitor's height over 1080, never below 1, applied to a 440 x 430 card and a
// margin of 16. At 1440 it is 4/3, so 586.67, 573.33 and 21.33 are cut to 586, 573 and 21. A saved
// size of 5000 x 5000 is cut to the work area less 40 each way: 1920 x 1040 leaves 1880 x 1000,
// placed at 24, 24.
TEST(SnipCard, PlacementScalesWithTheMonitorAndCutsASavedSize) {
  struct Case {
    const char* what;
    monInfo mon;
    int savedW, savedH;
    cardRect want;
  } cases[] = {
      {"2160 high, no saved size", monitor(3840, 2160), 0, 0, {3840 - 880 - 32, 2120 - 860 - 32, 880, 860}},
      {"1440 high: scale 4/3, cut to whole pixels", monitor(2560, 1440), 0, 0, {2560 - 586 - 21, 1400 - 573 - 21, 586, 573}},
      {"1080 high", monitor(1920, 1080), 0, 0, {1920 - 440 - 16, 1040 - 430 - 16, 440, 430}},
      {"smaller than 1080: scale stays 1", monitor(1366, 768), 0, 0, {1366 - 440 - 16, 728 - 430 - 16, 440, 430}},
      {"saved size kept", monitor(1920, 1080), 500, 400, {1920 - 500 - 16, 1040 - 400 - 16, 500, 400}},
      {"saved size over the work area", monitor(1920, 1080), 5000, 5000, {0 - 16 + 40, 0 - 16 + 40, 1880, 1000}},
      {"a zero saved height means none", monitor(1920, 1080), 500, 0, {1920 - 440 - 16, 1040 - 430 - 16, 440, 430}},
  };
  for (const Case& c : cases) {
    cardRect r = snipPlacement(c.mon, c.savedW, c.savedH);
    EXPECT_EQ(r.w, c.want.w) << c.what;
    EXPECT_EQ(r.h, c.want.h) << c.what;
    EXPECT_EQ(r.x, c.want.x) << c.what;
    EXPECT_EQ(r.y, c.want.y) << c.what;
  }
}

// The card hangs from the work area's right and bottom edges, here 0 and 840, giving -456 and 394.
// Using the width and height instead would put it on another monitor.
TEST(SnipCard, PlacementFollowsAMonitorLeftOfThePrimary) {
  monInfo m;
  m.Mon = {-1920, -200, 0, 880};
  m.Work = {-1920, -200, 0, 840};
  cardRect r = snipPlacement(m, 0, 0);
  EXPECT_EQ(r.x, -440 - 16);
  EXPECT_EQ(r.y, 840 - 430 - 16);
}

TEST(SnipCard, SizeFileRules) {
  std::string dir = fs::join(::testing::TempDir(), "cartao-" + randomHex(4));
  ASSERT_TRUE(fs::makeDirs(dir));
  EXPECT_EQ(snipLoadSize(dir), (std::pair<int, int>{0, 0})) << "missing file";

  snipSaveSize(dir, 250, 250);
  EXPECT_FALSE(fs::exists(snipSizePath(dir))) << "too small is never written";
  // The height alone is one short of the floor here; 260 is the first height accepted.
  snipSaveSize(dir, 300, 259);
  EXPECT_FALSE(fs::exists(snipSizePath(dir)));
  snipSaveSize(dir, 300, 260);
  EXPECT_EQ(fs::readFile(snipSizePath(dir)).value_or("?"), "{\"w\":300,\"h\":260}");
  EXPECT_EQ(snipLoadSize(dir), (std::pair<int, int>{300, 260}));

  ASSERT_TRUE(fs::writeFile(snipSizePath(dir), "{\"W\":512,\"H\":384}"));
  EXPECT_EQ(snipLoadSize(dir), (std::pair<int, int>{512, 384})) << "keys without regard to case";
  // Unreadable content gives the same 0, 0 as a missing file, which placement takes as no saved
  // size.
  ASSERT_TRUE(fs::writeFile(snipSizePath(dir), "not json"));
  EXPECT_EQ(snipLoadSize(dir), (std::pair<int, int>{0, 0}));
}

// The codes equal the Windows hit-test values, HTCAPTION for the move and HTLEFT to HTBOTTOMRIGHT
// for the edges, so they can't be renumbered freely.
TEST(SnipCard, HitCodes) {
  const std::pair<const char*, int> table[] = {{"move", 2}, {"l", 10}, {"r", 11}, {"t", 12}, {"tl", 13},
                                               {"tr", 14},  {"b", 15}, {"bl", 16}, {"br", 17}};
  for (auto [name, code] : table) EXPECT_EQ(snipHitCode(name), code) << name;
  for (const char* bad : {"", "MOVE", "x", "top"}) EXPECT_FALSE(snipHitCode(bad)) << bad;
}

TEST(SnipCard, PutKeepsOnlyTheNewestPrintAndQueuesEveryOneWithoutDraw) {
  std::string root = fs::join(::testing::TempDir(), "cartao-fila-" + randomHex(4));
  ASSERT_TRUE(fs::makeDirs(root));
  app().programDir = root;
  snipReset();
  test::EventRecorder events;

  printRec a;
  a.id = "pr1";
  a.file = "assets/prints/2026-12/print-a.png";
  a.draw = true;
  // Differs from the first print only in its id, so the checks below tell the two apart by id
  // alone.
  printRec b = a;
  b.id = "pr2";
  ASSERT_TRUE(snipPut(a));
  ASSERT_TRUE(snipPut(b));
  EXPECT_FALSE(snipFind("pr1")) << "the card shows the second print only";
  ASSERT_TRUE(snipFind("pr2"));
  EXPECT_TRUE(snipFind("pr2")->draw) << "the card keeps the record as given";
  EXPECT_EQ(snipLastID(), "pr2");
  // Only the port and token are passed in; the id comes from the card's newest print.
  EXPECT_EQ(snipURL(47821, "abc"), "http://127.0.0.1:47821/app/snip.html?t=abc&id=pr2");

  auto queued = readPending();
  ASSERT_EQ(queued.size(), 2u) << "both prints reach the queue";
  EXPECT_EQ(queued[0]["id"], "pr1");
  EXPECT_EQ(queued[1]["id"], "pr2");
  // The draw mark stays on the card's record and is left out of the queued line.
  EXPECT_FALSE(queued[0].contains("draw"));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"print", "print"}));

  snipCmd({{"id", "pr2"}, {"act", "draw"}});
  EXPECT_EQ(events.names().back(), "print-cmd");
  auto cmds = snipTakeCmds();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].at("act"), "draw");
  EXPECT_TRUE(snipTakeCmds().empty()) << "taking empties the list";
  snipReset();
}

}  // namespace
}  // namespace qm
