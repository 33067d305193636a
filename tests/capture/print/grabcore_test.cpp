#include "capture/print/grabcore.h"

#include <gtest/gtest.h>

#include <map>

#include "common/log.h"
#include "tests/capture/print/printconfigutil.h"

namespace qm {
namespace {

using test::withJson;

// --- the modifier-click filter ----------------------------------------------

TEST(ClickFilter, BuiltInExclusionListAppliesOnlyWhileExceptProcsIsAbsent) {
  const char* builtIn[] = {"quillmark.exe", "explorer.exe", "msedge.exe",  "chrome.exe", "firefox.exe",  "opera.exe",
                           "brave.exe",     "vivaldi.exe",  "winword.exe", "excel.exe",  "powerpnt.exe", "code.exe"};
  printConfig absent = withJson("{}");
  printConfig nullList = withJson(R"({"exceptProcs":null})");
  printConfig empty = withJson(R"({"exceptProcs":[]})");
  for (const char* p : builtIn) {
    EXPECT_FALSE(procFilterAllows(absent, p)) << p;
    EXPECT_FALSE(procFilterAllows(nullList, p)) << p;
    EXPECT_TRUE(procFilterAllows(empty, p)) << p;
  }
  EXPECT_EQ(builtinClickExclusions().size(), std::size(builtIn));
  // Exact names only: a program whose name merely contains a listed one prints.
  EXPECT_TRUE(procFilterAllows(absent, "pokerstars.exe"));
  EXPECT_TRUE(procFilterAllows(absent, "xchrome.exe"));
  EXPECT_TRUE(procFilterAllows(absent, "chrome"));
  EXPECT_TRUE(procFilterAllows(absent, ""));  // a process that could not be opened
}

TEST(ClickFilter, ConfiguredListsTable) {
  struct Case {
    const char* json;
    const char* proc;
    bool allowed;
  };
  const Case cases[] = {
      // An own exception list replaces the built-in one; entries are trimmed and lower-cased.
      {R"({"exceptProcs":[" Notepad.EXE "]})", "notepad.exe", false},
      {R"({"exceptProcs":[" Notepad.EXE "]})", "chrome.exe", true},
      {R"({"exceptProcs":[""]})", "notepad.exe", true},
      {R"({"exceptProcs":["note"]})", "notepad.exe", true},
      // "onlyProcs": an entry equal to or contained in the name allows.
      {R"({"onlyProcs":["  Stars "]})", "pokerstars.exe", true},
      {R"({"onlyProcs":["  Stars "]})", "notepad.exe", false},
      {R"({"onlyProcs":["pokerstars.exe"]})", "pokerstars.exe", true},
      {R"({"onlyProcs":[""]})", "pokerstars.exe", false},
      {R"({"onlyProcs":["", "  "]})", "anything.exe", false},
      {R"({"onlyProcs":["", "ggpoker"]})", "ggpoker.exe", true},
      {R"({"onlyProcs":["x"]})", "", false},
      // "onlyProcs" decides alone: the exclusion lists are not consulted.
      {R"({"onlyProcs":["chrome"]})", "chrome.exe", true},
      {R"({"onlyProcs":["chrome"],"exceptProcs":["chrome.exe"]})", "chrome.exe", true},
      {R"({"onlyProcs":[]})", "chrome.exe", false},  // empty: the built-in exclusions apply
      {R"({"onlyProcs":[]})", "notepad.exe", true},
      // Accented capitals match their lower-case program name.
      {R"({"onlyProcs":["SALÃO"]})", "salão.exe", true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(procFilterAllows(withJson(k.json), k.proc), k.allowed) << k.json << " " << k.proc;
}

TEST(ClickFilter, RefusedClasses) {
  for (const char* c : {"#32768", "Progman", "WorkerW", "QuillmarkSnip", "Shell_TrayWnd", "Shell_SecondaryTrayWnd"})
    EXPECT_TRUE(clickClassRefused(c)) << c;
  for (const char* c : {"progman", "Shell_TrayWnd ", "Notepad", "", "#32770", "QuillmarkWnd"})
    EXPECT_FALSE(clickClassRefused(c)) << c;
}

// --- regions ----------------------------------------------------------------

TEST(RegionWindows, SamplePointsAreCellCentres) {
  auto pts = regionSamplePoints(10, 20, 48, 32);
  ASSERT_EQ(pts.size(), 384u);
  EXPECT_EQ(pts[0].x, 11);
  EXPECT_EQ(pts[0].y, 21);
  EXPECT_EQ(pts[23].x, 10 + 47);
  EXPECT_EQ(pts[23].y, 21);
  EXPECT_EQ(pts[24].x, 11);
  EXPECT_EQ(pts[24].y, 23);
  EXPECT_EQ(pts[383].x, 57);
  EXPECT_EQ(pts[383].y, 20 + 31);
  // Integer division: a 1 x 1 region samples its one pixel 384 times.
  for (const regionPoint& p : regionSamplePoints(5, 6, 1, 1)) {
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 6);
  }
}

// A desktop of rectangles, front first; one window may own several.
struct FakeDesk {
  struct Piece {
    std::uintptr_t win;
    scrRect r;
  };
  std::vector<Piece> pieces;
  std::map<std::uintptr_t, regionWinInfo> info;
  std::vector<std::uintptr_t> skipped;

  void add(std::uintptr_t win, scrRect r, std::string title = "", std::string cls = "Cls", std::string proc = "") {
    pieces.push_back({win, r});
    if (!info.count(win)) info[win] = {title, cls, proc, r};
  }
  regionEnv env() {
    return {[this](int x, int y) -> std::uintptr_t {
              for (const Piece& p : pieces)
                if (p.r.contains(x, y)) return p.win;
              return 0;
            },
            [this](std::uintptr_t w) { return std::find(skipped.begin(), skipped.end(), w) != skipped.end(); },
            [this](std::uintptr_t w) { return info.at(w); }};
  }
};

// The region used below: 480 x 320 at (100, 50), so every grid cell is 20 x 20
// and a column of samples is 16 samples.
constexpr int RX = 100, RY = 50, RW = 480, RH = 320;
scrRect cols(int from, int to, int rows = 16) {
  return {RX + 20 * from, RY, RX + 20 * to, RY + 20 * rows};
}

TEST(RegionWindows, DominantWindowRule) {
  struct Case {
    const char* name;
    int aSamples;      // built as whole columns plus part of the next
    int bColumns;      // B: whole columns at the right edge
    bool aDominant;
  };
  const Case cases[] = {
      {"60 % beside 25 %", 231, 6, true},   // 231/384 = 60.2 %, 96/384 = 25 %
      {"60 % beside 37.5 %", 231, 9, false},  // less than twice
      {"45 % alone", 173, 0, false},
      {"exactly half alone", 192, 0, true},
      {"half and exactly twice the second", 192, 6, true},
      {"half and a second of 97 samples", 192, -97, false},
      {"just under half", 191, 0, false},
  };
  for (const Case& k : cases) {
    FakeDesk d;
    int full = k.aSamples / 16, rest = k.aSamples % 16;
    d.add(1, cols(0, full), "Mesa 1", "Mesa", "pokerstars.exe");
    if (rest) d.add(1, {RX + 20 * full, RY, RX + 20 * (full + 1), RY + 20 * rest});
    if (k.bColumns > 0) d.add(2, cols(24 - k.bColumns, 24), "Lobby", "Lobby", "lobby.exe");
    if (k.bColumns < 0) {  // -n samples: whole columns and the top of one more
      int n = -k.bColumns;
      d.add(2, cols(24 - n / 16, 24), "Lobby", "Lobby", "lobby.exe");
      d.add(2, {RX + 20 * (23 - n / 16), RY, RX + 20 * (24 - n / 16), RY + 20 * (n % 16)});
    }
    regionResult r = regionWindowsWith(RX, RY, RW, RH, d.env());
    ASSERT_FALSE(r.shares.empty()) << k.name;
    EXPECT_DOUBLE_EQ(r.shares[0].s, k.aSamples / 384.0) << k.name;
    EXPECT_EQ(r.title, k.aDominant ? "Mesa 1" : "") << k.name;
    EXPECT_EQ(r.proc, k.aDominant ? "pokerstars.exe" : "") << k.name;
    EXPECT_EQ(r.shares.size(), k.bColumns ? 2u : 1u) << k.name;
  }
}

TEST(RegionWindows, SharesListTheFiveMostSeenWithClippedRectangles) {
  FakeDesk d;
  // Seven windows: the taskbar (one column, poking out of the region's
  // top-left corner), then 7, 6, 5 and 4 columns, one sample at the
  // bottom-right and the 15 other samples of the last column.
  d.add(10, {RX - 30, RY - 40, RX + 20, RY + 320}, "", "Shell_TrayWnd", "explorer.exe");  // 1 column
  d.add(11, cols(1, 8), "Sete", "A", "a.exe");
  d.add(12, cols(8, 14), "Seis", "B", "b.exe");
  d.add(13, cols(14, 19), "", "C", "");
  d.add(14, cols(19, 23), "Quatro", "D", "d.exe");
  d.add(15, {RX + 460, RY + 300, RX + 900, RY + 900}, "Canto", "E", "e.exe");  // 1 sample, bottom-right
  d.add(16, cols(23, 24), "Fim", "F", "f.exe");                               // 15 samples
  regionResult r = regionWindowsWith(RX, RY, RW, RH, d.env());
  ASSERT_EQ(r.shares.size(), 5u);
  EXPECT_EQ(r.title, "");
  EXPECT_EQ(r.shares[0].t, "Sete");
  EXPECT_EQ(r.shares[0].p, "a.exe");
  EXPECT_DOUBLE_EQ(r.shares[0].s, 112 / 384.0);
  EXPECT_EQ(r.shares[0].r, (std::array<int, 4>{20, 0, 140, 320}));
  EXPECT_EQ(r.shares[1].t, "Seis");
  EXPECT_EQ(r.shares[2].t, "");  // an untitled window that is not the taskbar stays untitled
  EXPECT_EQ(r.shares[2].p, "");
  EXPECT_EQ(r.shares[3].t, "Quatro");
  // 16 samples: the taskbar, clipped to the region, under its own name.
  EXPECT_EQ(r.shares[4].t, "(barra de tarefas)");
  EXPECT_EQ(r.shares[4].p, "explorer.exe");
  EXPECT_EQ(r.shares[4].r, (std::array<int, 4>{0, 0, 20, 320}));
}

TEST(RegionWindows, SkippedAndEmptyPointsStillCountInTheDenominator) {
  FakeDesk d;
  d.add(7, cols(0, 12), "Bolha", "QuillmarkBubble");
  d.add(1, cols(0, 24), "Mesa", "Mesa", "p.exe");
  d.skipped = {7};
  regionResult r = regionWindowsWith(RX, RY, RW, RH, d.env());
  ASSERT_EQ(r.shares.size(), 1u);
  EXPECT_DOUBLE_EQ(r.shares[0].s, 0.5);
  EXPECT_EQ(r.title, "Mesa");  // alone with exactly half

  FakeDesk none;
  none.add(3, {0, 0, 10, 10}, "Longe");
  regionResult empty = regionWindowsWith(RX, RY, RW, RH, none.env());
  EXPECT_TRUE(empty.shares.empty());
  EXPECT_EQ(empty.title, "");
  EXPECT_EQ(empty.proc, "");
}

TEST(RegionWindows, ClipToRegion) {
  EXPECT_EQ(clipToRegion({0, 0, 50, 50}, 10, 20, 100, 100), (std::array<int, 4>{0, 0, 40, 30}));
  EXPECT_EQ(clipToRegion({30, 40, 500, 500}, 10, 20, 100, 100), (std::array<int, 4>{20, 20, 80, 80}));
  // A frame outside the region has no size.
  EXPECT_EQ(clipToRegion({200, 200, 300, 300}, 10, 20, 100, 100), (std::array<int, 4>{190, 180, 0, 0}));
}

// --- images -------------------------------------------------------------------

// Each pixel holds its own coordinates: blue = x, green = y.
capImg coordImage(int w, int h) {
  capImg img;
  img.W = w;
  img.H = h;
  img.Title = "t";
  img.Proc = "p.exe";
  img.Mode = "janela";
  img.Titles.push_back({});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Pix.insert(img.Pix.end(), {std::uint8_t(x), std::uint8_t(y), 7, 255});
  return img;
}

TEST(Crop, IntersectionWithTheImage) {
  capImg src = coordImage(20, 10);
  struct Case {
    int x, y, w, h;
    int wantX, wantY, wantW, wantH;  // wantW 0: none
  };
  const Case cases[] = {
      {2, 3, 5, 4, 2, 3, 5, 4},     {-5, -2, 10, 6, 0, 0, 5, 4},   {15, 8, 10, 10, 15, 8, 5, 2},
      {0, 0, 20, 10, 0, 0, 20, 10}, {-100, -100, 500, 500, 0, 0, 20, 10},
      {20, 0, 5, 5, 0, 0, 0, 0},    {0, 10, 5, 5, 0, 0, 0, 0},     {3, 3, 0, 4, 0, 0, 0, 0},
      {3, 3, -2, 4, 0, 0, 0, 0},    {-5, 0, 5, 5, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    auto c = crop(src, k.x, k.y, k.w, k.h);
    if (k.wantW == 0) {
      EXPECT_FALSE(c) << k.x << "," << k.y << " " << k.w << "x" << k.h;
      continue;
    }
    ASSERT_TRUE(c) << k.x << "," << k.y;
    EXPECT_EQ(c->W, k.wantW);
    EXPECT_EQ(c->H, k.wantH);
    ASSERT_EQ(c->Pix.size(), std::size_t(k.wantW * k.wantH * 4));
    bool same = true;
    for (int y = 0; y < c->H; ++y)
      for (int x = 0; x < c->W; ++x) {
        const std::uint8_t* p = &c->Pix[(std::size_t(y) * c->W + x) * 4];
        same &= p[0] == k.wantX + x && p[1] == k.wantY + y && p[2] == 7 && p[3] == 255;
      }
    EXPECT_TRUE(same) << k.x << "," << k.y;
    EXPECT_TRUE(c->Title.empty() && c->Proc.empty() && c->Mode.empty() && c->Titles.empty());
  }
  // A record whose pixels do not match its size is not read past its end.
  capImg broken = coordImage(4, 4);
  broken.H = 5;
  EXPECT_FALSE(crop(broken, 0, 0, 4, 5));
}

// BGRA pixels, all black, with alpha 0.
capImg blackImage(int w, int h) {
  capImg img;
  img.W = w;
  img.H = h;
  img.Pix.assign(std::size_t(w) * h * 4, 0);
  return img;
}

void paint(capImg& img, std::size_t off, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  img.Pix[off] = b;
  img.Pix[off + 1] = g;
  img.Pix[off + 2] = r;
}

TEST(BlackTests, MostlyBlackThresholds) {
  EXPECT_FALSE(mostlyBlack(blackImage(7, 9)));  // 63 pixels: never examined
  EXPECT_TRUE(mostlyBlack(blackImage(8, 8)));
  EXPECT_FALSE(mostlyBlack(capImg{}));
  capImg noPixels;
  noPixels.W = noPixels.H = 100;
  EXPECT_FALSE(mostlyBlack(noPixels));

  // 61 x 100 pixels: exactly 100 samples, the first pixel of each row.
  struct Case {
    int lit;  // rows whose sampled pixel is not black
    std::uint8_t b, g, r;
    bool black;
  };
  const Case cases[] = {
      {2, 255, 255, 255, true},  // 98 % black
      {3, 255, 255, 255, false}, // 97 %
      {3, 3, 3, 3, true},        // channels below 4 count as black
      {3, 4, 0, 0, false},
      {3, 0, 0, 4, false},
  };
  for (const Case& k : cases) {
    capImg img = blackImage(61, 100);
    for (int row = 0; row < k.lit; ++row) paint(img, std::size_t(row) * 61 * 4, k.b, k.g, k.r);
    EXPECT_EQ(mostlyBlack(img), k.black) << k.lit << " " << int(k.b) << "," << int(k.g) << "," << int(k.r);
  }
  // Pixels between the samples are not looked at.
  capImg between = blackImage(61, 100);
  for (std::size_t p = 0; p < 6100; ++p)
    if (p % 61 != 0) paint(between, p * 4, 200, 200, 200);
  EXPECT_TRUE(mostlyBlack(between));
}

TEST(BlackTests, LargeImagesSampleAboutFortyThousandAlignedPixels) {
  // 4003 x 3001: 48,052,012 bytes, so the step is 1201 with its low bits
  // cleared, 1200 bytes (300 pixels). Light 3.2 % of the samples: with that
  // step the image is not mostly black; any other step would miss them.
  capImg img = blackImage(4003, 3001);
  for (std::size_t k = 0; k < 1300; ++k) paint(img, k * 1200, 255, 255, 255);
  EXPECT_FALSE(mostlyBlack(img));
  // Lit pixels right beside the samples are not seen.
  capImg dense = blackImage(4003, 3001);
  for (std::size_t k = 0; k < 1300; ++k) paint(dense, k * 1200 + 4, 255, 255, 255);
  EXPECT_TRUE(mostlyBlack(dense));
}

TEST(BlackTests, WindowGrabFailsAboveNinetySixPercent) {
  // 388 x 100 bytes: exactly 100 samples, every 97th pixel.
  struct Case {
    int lit;
    std::uint8_t b, g, r;
    bool black;
  };
  const Case cases[] = {
      {3, 255, 255, 255, true},  // 97 %: above 96
      {4, 255, 255, 255, false}, // 96 %
      {4, 2, 2, 2, true},        // channels below 3 count as black
      {4, 3, 0, 0, false},
      {4, 0, 3, 0, false},
  };
  for (const Case& k : cases) {
    std::vector<std::uint8_t> pix(388 * 100, 0);
    for (int i = 0; i < k.lit; ++i) pix[std::size_t(i) * 388] = k.b, pix[i * 388 + 1] = k.g, pix[i * 388 + 2] = k.r;
    EXPECT_EQ(grabLooksBlack(pix.data(), pix.size()), k.black) << k.lit << " " << int(k.b) << int(k.g) << int(k.r);
  }
  EXPECT_FALSE(grabLooksBlack(nullptr, 0));
  std::vector<std::uint8_t> one = {0, 0, 0, 255};
  EXPECT_TRUE(grabLooksBlack(one.data(), one.size()));
}

TEST(GrabGeometry, SizeFrameAndScreenFallback) {
  EXPECT_TRUE(grabbableSize(1, 1));
  EXPECT_TRUE(grabbableSize(10000, 10000));
  EXPECT_FALSE(grabbableSize(10001, 500));
  EXPECT_FALSE(grabbableSize(500, 10001));
  EXPECT_FALSE(grabbableSize(0, 500));
  EXPECT_FALSE(grabbableSize(500, -1));

  // A window with invisible 7-pixel resize borders and its visible frame.
  EXPECT_EQ(frameWithin({93, 200, 707, 607}, {100, 200, 700, 600}), (std::array<int, 4>{7, 0, 600, 400}));

  scrRect frame{100, 100, 700, 500};  // 600 x 400
  EXPECT_FALSE(screenBeatsWindowImage(frame, 640, 440));
  EXPECT_TRUE(screenBeatsWindowImage(frame, 641, 400));
  EXPECT_TRUE(screenBeatsWindowImage(frame, 600, 441));
  EXPECT_FALSE(screenBeatsWindowImage(frame, 600, 400));
}

TEST(Opaque, EveryAlphaBecomes255) {
  std::vector<std::uint8_t> pix = {1, 2, 3, 0, 4, 5, 6, 17};
  setOpaque(pix);
  EXPECT_EQ(pix, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

// --- the protected-print notice -------------------------------------------------

TEST(ProtectedNotice, Subject) {
  const std::pair<const char*, const char*> cases[] = {
      {"PokerStars.EXE", "A sala (pokerstars)"},
      {"ggpoker.exe", "A sala (ggpoker)"},
      {"", "A sala"},
      {".exe", "A sala"},
      {"sala.exe.exe", "A sala (sala.exe)"},
      {"SALÃO.exe", "A sala (salão)"},
      {"mesa", "A sala (mesa)"},
  };
  for (auto [proc, want] : cases) EXPECT_EQ(protectedSubject(proc), want) << proc;
}

TEST(ProtectedNotice, OneBalloonPerFourSecondsEveryOccurrenceLogged) {
  protectedReset();
  std::vector<std::string> lines;
  logSetHook([&](const std::string& l) { lines.push_back(l); });
  const std::int64_t t0 = 1'700'000'000'000;

  auto first = protectedNotice("PokerStars.EXE", t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Print saiu preto — não salvei");
  EXPECT_EQ(first->text,
            "A sala (pokerstars) está com a proteção de tela ligada, e o Windows entrega a imagem preta para qualquer "
            "programa. Desligue essa opção nas configurações da sala e tire o print de novo.");
  EXPECT_EQ(protectedInfo().at, t0);
  EXPECT_EQ(protectedInfo().proc, "PokerStars.EXE");  // stored as given

  EXPECT_FALSE(protectedNotice("outra.exe", t0 + 3000));
  EXPECT_EQ(protectedInfo().at, t0);
  EXPECT_EQ(protectedInfo().proc, "PokerStars.EXE");
  EXPECT_FALSE(protectedNotice("outra.exe", t0 + 3999));

  auto again = protectedNotice("", t0 + 4000);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->text.starts_with("A sala está com a proteção de tela ligada"));
  EXPECT_EQ(protectedInfo().at, t0 + 4000);
  EXPECT_EQ(protectedInfo().proc, "");
  logSetHook(nullptr);

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(9), "print: imagem preta/protegida, não salva. Programa: PokerStars.EXE\n");
  EXPECT_EQ(lines[1].substr(9), "print: imagem preta/protegida, não salva. Programa: outra.exe\n");
  EXPECT_EQ(lines[3].substr(9), "print: imagem preta/protegida, não salva. Programa: \n");
  protectedReset();
  EXPECT_EQ(protectedInfo().at, 0);
}

}  // namespace
}  // namespace qm
