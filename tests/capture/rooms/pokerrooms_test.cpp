// Poker-room detection over a fake process list, window list and clock.
#include "capture/rooms/pokerrooms.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

// Each name goes through both checks because they answer separately: GGPokerInstaller.exe contains
// a GG name, yet it never counts and is no GG client either. Capitals make no difference, and
// neither a missing extension (wsop) nor an extra one (ggpoker.exe.bak) hides a client.
TEST(PokerWords, NeverCountsAndGGClients) {
  struct Case {
    const char* name;
    bool never, gg;
  } cases[] = {
      {"GGPoker.exe", false, true},          {"PokerStarsUpdate.exe", true, false},
      {"GGPokerInstaller.exe", true, false}, {"GG Poker Beta.exe", false, true},
      {"Natural 8.exe", false, true},        {"ClubGG.exe", false, true},
      {"pokerstars.exe", false, false},      {"Quillmark.exe", true, false},
      {"msedgewebview2.exe", true, false},   {"HoldemManager3.exe", true, false},
      {"GGPokerLauncher.exe", true, false},  {"wsop", false, true},
      {"ggpoker.exe.bak", false, true},      {"code.exe", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(neverCounts(c.name), c.never) << c.name;
    EXPECT_EQ(ggClientName(c.name), c.gg) << c.name;
  }
  // The stem is in lower case and has lost its extension, even one written in capitals, but its
  // inner blanks stay.
  EXPECT_EQ(programStem("GG Poker Beta.EXE"), "gg poker beta");
}

// Process names are given in lower case, and the windows leave their pid out because classifyRoom
// is handed the name directly. A room's own program yields its bare name; a browser or another
// program showing a room yields its name plus a note in brackets. Width alone can rule a window
// out: 159 x 600 fails where 160 x 120 passes, and being minimised lifts the height floor for 160
// x 24. For "ggpoker / pppoker" the answer is pppoker, so the order of the word list decides, not
// the position in the title.
TEST(PokerRooms, WindowClassification) {
  struct Case {
    const char* name;
    roomWindow win;
    const char* proc;
    // No value means the window must not be reported as a room.
    std::optional<std::string> entry;
  } cases[] = {
      {"room program", {"NL Hold'em 0.5/1", false, 800, 600}, "pokerstars.exe", "pokerstars.exe"},
      {"GG beta, blanks removed", {"Lobby", false, 800, 600}, "gg poker beta.exe", "gg poker beta.exe"},
      {"Natural 8", {"Mesa 12", false, 800, 600}, "natural 8.exe", "natural 8.exe"},
      {"browser room with a table word", {"PokerStars - Lobby - Google Chrome", false, 1200, 800}, "chrome.exe",
       "chrome.exe (sala no navegador)"},
      {"browser room without a table word", {"PokerStars news - Google Chrome", false, 1200, 800}, "chrome.exe",
       std::nullopt},
      {"browser table without a room", {"Mesa de jantar - Google Chrome", false, 1200, 800}, "chrome.exe",
       std::nullopt},
      {"WSOP by its host", {"wsop.com | Play Now", false, 1200, 800}, "firefox.exe", "firefox.exe (sala no navegador)"},
      {"club app in another program", {"PPPoker - Club", false, 400, 700}, "ldplayer.exe", "ldplayer.exe (pppoker)"},
      {"first club word in list order", {"ggpoker / pppoker", false, 400, 700}, "bluestacks.exe",
       "bluestacks.exe (pppoker)"},
      {"other program, no club", {"Planilha", false, 800, 600}, "calc.exe", std::nullopt},
      {"too small", {"Table 1", false, 150, 100}, "pokerstars.exe", std::nullopt},
      {"too narrow", {"Table 1", false, 159, 600}, "pokerstars.exe", std::nullopt},
      {"160 x 120 counts", {"Table 1", false, 160, 120}, "pokerstars.exe", "pokerstars.exe"},
      {"minimised counts at any size", {"Table 1", true, 160, 24}, "pokerstars.exe", "pokerstars.exe"},
      {"empty title", {"", false, 800, 600}, "pokerstars.exe", std::nullopt},
      {"blank title", {" \t ", false, 800, 600}, "pokerstars.exe", std::nullopt},
      {"process not readable", {"PokerStars Lobby", false, 800, 600}, "", std::nullopt},
      {"our own windows never", {"PokerStars Lobby mesa", false, 800, 600}, "quillmark.exe", std::nullopt},
      {"the web view never", {"PPPoker - Club", false, 800, 600}, "msedgewebview2.exe", std::nullopt},
      {"an updater never", {"PokerStars", false, 800, 600}, "pokerstarsupdate.exe", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyRoom(c.win, c.proc), c.entry) << c.name;
}

// A system of fakes: processes, windows (with their pids' names) and a clock.
struct FakeSys {
  // An empty list is a snapshot that worked and found nothing; no value is a snapshot that failed.
  std::optional<std::vector<std::string>> procs = std::vector<std::string>{};
  std::vector<roomWindow> wins;
  std::map<std::uint32_t, std::string> names;
  // Milliseconds. Time passes only when a test adds to it, so the cache limits can be hit exactly.
  std::int64_t now = 1'000'000;
  int snapshots = 0;
  // How often each pid's name was asked for; a pid never asked for has no entry.
  std::map<std::uint32_t, int> nameCalls;

  // The callbacks keep a pointer to this object, so it must outlive the detector built on them. In
  // return, a change a test makes to the fields afterwards is seen at the detector's next call.
  pokerSys sys() {
    pokerSys s;
    s.processes = [this] {
      ++snapshots;
      return procs;
    };
    s.windows = [this](const std::function<void(const roomWindow&)>& each) {
      for (const roomWindow& w : wins) each(w);
    };
    s.procName = [this](std::uint32_t pid) {
      ++nameCalls[pid];
      // An unknown pid gives an empty name, which the classification treats as a process that
      // can't be read. Looking with count first keeps the lookup from adding an entry.
      return names.count(pid) ? names[pid] : std::string();
    };
    s.nowMs = [this] { return now; };
    return s;
  }
};

// Both GGPoker.exe and ClubGG.exe are clients, and the one listed first is reported, in lower
// case; the updater and the installer before it are passed over.
TEST(PokerRooms, GGClientCachedForTwoSecondsAndLoggedOnChange) {
  test::LogCapture log;
  FakeSys f;
  f.procs = std::vector<std::string>{"System", "PokerStarsUpdate.exe", "GGPokerInstaller.exe", "GGPoker.exe",
                                     "ClubGG.exe"};
  pokerDetector d(f.sys());
  EXPECT_EQ(d.ggRunning(), "ggpoker.exe");
  f.procs = std::vector<std::string>{"System"};
  // At an age of 1999 ms the answer is still the old one, though the process list has already
  // changed; one more millisecond makes it 2000 and forces a new snapshot.
  f.now += 1999;
  EXPECT_EQ(d.ggRunning(), "ggpoker.exe") << "cached";
  EXPECT_EQ(f.snapshots, 1);
  f.now += 1;
  EXPECT_EQ(d.ggRunning(), "");
  EXPECT_EQ(f.snapshots, 2);
  f.now += 5000;
  // The failed snapshot reads as no client. The previous answer was empty too, so nothing changed
  // and the log stays at two lines.
  f.procs = std::nullopt;  // the snapshot fails
  EXPECT_EQ(d.ggRunning(), "");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("cliente da rede GG aberto: ggpoker.exe — print e gravação bloqueados"), std::string::npos);
  EXPECT_NE(lines[1].find("cliente da rede GG fechado"), std::string::npos);
}

// The three windows of pid 1 must merge into one entry, and the result must come out sorted
// although the windows are listed in another order. Pid 4 is the program itself and adds nothing
// despite its title.
TEST(PokerRooms, ScanSortsEntriesAsksEachProcessOnceAndCaches) {
  test::LogCapture log;
  FakeSys f;
  f.names = {{1, "pokerstars.exe"}, {2, "chrome.exe"}, {3, "ldplayer.exe"}, {4, "quillmark.exe"}};
  f.wins = {{"Table 1", false, 800, 600, 1},          {"Table 2", false, 800, 600, 1},
            {"PokerStars Lobby", false, 1000, 700, 2}, {"PPPoker - Club", false, 400, 700, 3},
            {"PokerStars mesa", false, 800, 600, 4},   {"tiny", false, 10, 10, 5},
            {"Table 3", true, 160, 24, 1}};
  pokerDetector d(f.sys());
  const std::vector<std::string> want = {"chrome.exe (sala no navegador)", "ldplayer.exe (pppoker)", "pokerstars.exe"};
  EXPECT_EQ(d.pokerOpen(), want);
  for (auto [pid, n] : f.nameCalls) EXPECT_EQ(n, 1) << "pid " << pid;
  // Asked with count, because indexing the map would create the entry whose absence is being
  // checked.
  EXPECT_EQ(f.nameCalls.count(5), 0u) << "a window too small is skipped before its process is asked";
  EXPECT_EQ(d.windowScans(), 1);
  f.wins.clear();
  f.now += 1999;
  EXPECT_EQ(d.pokerOpen(), want) << "cached";
  EXPECT_EQ(d.windowScans(), 1);
  f.now += 1;
  EXPECT_TRUE(d.pokerOpen().empty());
  // A second empty scan, past the cache limit, repeats the previous result and so must not log
  // again.
  f.now += 2000;
  EXPECT_TRUE(d.pokerOpen().empty());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("sala de poker detectada: chrome.exe (sala no navegador), ldplayer.exe (pppoker), "
                          "pokerstars.exe"),
            std::string::npos);
  EXPECT_NE(lines[1].find("nenhuma sala de poker aberta"), std::string::npos);
}

// The message about no open room reports a change, so it needs an earlier scan that found one.
TEST(PokerRooms, AFirstScanFindingNothingLogsNothing) {
  test::LogCapture log;
  FakeSys f;
  pokerDetector d(f.sys());
  EXPECT_TRUE(d.pokerOpen().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(PokerRooms, TheCacheRunsOnTheGivenClockFromTheScanEnd) {
  // A scan that takes 1.5 s: the next call 1 s after it ended is served from the cache.
  FakeSys f;
  f.names = {{1, "pokerstars.exe"}};
  f.wins = {{"Table 1", false, 800, 600, 1}};
  pokerSys s = f.sys();
  // Replaces the window list with one that moves the clock while it is being read, so the scan
  // begins at 1,000,000 and ends at 1,001,500.
  s.windows = [&f](const std::function<void(const roomWindow&)>& each) {
    f.now += 1500;
    for (const roomWindow& w : f.wins) each(w);
  };
  pokerDetector d(s);
  d.pokerOpen();
  // The clock now reads 1,002,500: 2500 ms after the scan began but 1000 ms after it ended.
  // Counting the age from the beginning would cause a second scan here.
  f.now += 1000;
  d.pokerOpen();
  EXPECT_EQ(d.windowScans(), 1);
}

}  // namespace
}  // namespace qm
