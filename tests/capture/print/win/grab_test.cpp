// Window and screen grabbing against real windows on the screen, under
// Windows (Wine on Xvfb): the pixels each path delivers, the fallbacks, the
// protected-window refusal and the click filter.
#include "capture/print/win/grab.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/print/printconfig.h"
#include "capture/print/win/picker.h"
#include "capture/print/win/tray.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/win/handle.h"
#include "tests/capture/print/win/testwindows.h"

namespace qm {
namespace {

using namespace std::chrono;
using test::ColourWnd;
using test::onPrint;
using test::pixelAt;
using test::pixelsOtherThan;
using test::screenShows;

const COLORREF kRed = RGB(220, 30, 30), kBlue = RGB(30, 40, 230), kGreen = RGB(20, 200, 60);

std::string ownExeName() {
  wchar_t buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  std::string path = narrow(std::wstring_view(buf, n));
  return lowerName(path.substr(path.find_last_of("\\/") + 1));
}

struct handed {
  capImg img;
  int x, y;
};

// Balloons as the shell would receive them: title and text.
std::vector<std::pair<std::wstring, std::wstring>> balloons;
BOOL WINAPI recordNotify(DWORD op, PNOTIFYICONDATAW d) {
  if (op == NIM_MODIFY && (d->uFlags & NIF_INFO)) balloons.emplace_back(d->szInfoTitle, d->szInfo);
  return TRUE;
}

class GrabWin : public ::testing::Test {
 protected:
  void SetUp() override {
    setCaptureSink([this](const capImg& img, int x, int y) { got.push_back({img, x, y}); });
    logSetHook([this](const std::string& l) { logged.push_back(l); });
    protectedReset();
  }
  void TearDown() override {
    setCaptureSink(nullptr);
    logSetHook(nullptr);
    setAffinityQuery(systemAffinityQuery());
    app().mainWnd = 0;
  }
  std::vector<handed> got;
  std::vector<std::string> logged;
};

TEST_F(GrabWin, WindowQueries) {
  ColourWnd w(1000, 300, 300, 200, {}, "Mesa 7 — Hold'em", "QmGrabTest");
  ASSERT_TRUE(screenShows(1150, 400, kRed));
  EXPECT_EQ(rootWindowAt(1150, 400), w.h);
  EXPECT_EQ(rootWindowAt(1000, 300), w.h);
  EXPECT_EQ(windowClass(w.h), "QmGrabTest");
  EXPECT_EQ(windowTitle(w.h), "Mesa 7 — Hold'em");
  EXPECT_EQ(windowProc(w.h), ownExeName());
  EXPECT_TRUE(windowProc(w.h).ends_with(".exe"));
  EXPECT_EQ(windowRect(w.h), (scrRect{1000, 300, 1300, 500}));
  EXPECT_EQ(windowProc(nullptr), "");

  // A child window's point belongs to its top-level window.
  HWND child = CreateWindowExW(0, L"QmGrabTest", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, w.h, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(child);
  EXPECT_EQ(WindowFromPoint(POINT{1020, 320}), child);
  EXPECT_EQ(rootWindowAt(1020, 320), w.h);
}

TEST_F(GrabWin, ScreenGrabHoldsTheScreenPixelsOpaque) {
  ColourWnd w(1000, 300, 300, 200);
  ColourWnd g(1100, 350, 60, 40, {kGreen});
  ASSERT_TRUE(screenShows(1050, 320, kRed));
  ASSERT_TRUE(screenShows(1120, 370, kGreen));
  auto img = grabScreen(1000, 300, 300, 200);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->W, 300);
  EXPECT_EQ(img->H, 200);
  ASSERT_EQ(img->Pix.size(), 300u * 200 * 4);
  EXPECT_EQ(pixelAt(*img, 0, 0), kRed);
  EXPECT_EQ(pixelAt(*img, 299, 199), kRed);
  EXPECT_EQ(pixelAt(*img, 100, 50), kGreen);  // top-left of the green window
  EXPECT_EQ(pixelAt(*img, 159, 89), kGreen);
  EXPECT_EQ(pixelAt(*img, 160, 90), kRed);
  EXPECT_EQ(pixelsOtherThan(*crop(*img, 0, 0, 100, 200), kRed), 0u);

  EXPECT_FALSE(grabScreen(1000, 300, 0, 10));
  EXPECT_FALSE(grabScreen(1000, 300, 10, -1));

  // The bubble's hide step runs before the grab and its restore step after.
  std::vector<std::string> steps;
  setGrabHider([&] {
    steps.push_back("hide");
    return [&] { steps.push_back("restore"); };
  });
  EXPECT_TRUE(grabScreen(1000, 300, 10, 10));
  EXPECT_FALSE(grabScreen(1000, 300, 0, 10));  // nothing to grab: the bubble is not touched
  setGrabHider(nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "restore"}));
}

TEST_F(GrabWin, WindowGrabTakesTheWindowsOwnPaintingEvenWhereCovered) {
  ColourWnd w(1000, 300, 300, 200, {kRed, onPrint::colour, kBlue});
  ColourWnd cover(1200, 300, 200, 100, {kGreen});  // over the right part of w
  ASSERT_TRUE(screenShows(1250, 350, kGreen));
  auto img = grabWindow(w.h);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->W, 300);
  EXPECT_EQ(img->H, 200);
  EXPECT_EQ(pixelsOtherThan(*img, kBlue), 0u);  // opaque and blue throughout, the covered part too
  EXPECT_TRUE(img->Title.empty() && img->Mode.empty());

  // A window that does not paint on request comes out black: no image.
  ColourWnd silent(1000, 600, 200, 100, {kRed, onPrint::nothing});
  ASSERT_TRUE(screenShows(1100, 650, kRed));
  EXPECT_FALSE(grabWindow(silent.h));
  EXPECT_FALSE(grabWindow(nullptr));
}

// Grabs of one size in a row reuse their bitmap; nothing of an earlier image
// may show through in a later one, nor change in an image already handed on.
TEST_F(GrabWin, GrabsOfOneSizeInARowShowNothingOfTheLastImage) {
  const int right = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  ColourWnd painted(1000, 300, 200, 100, {kRed, onPrint::colour, kBlue});
  ColourWnd silent(1000, 600, 200, 100, {kRed, onPrint::nothing});
  ColourWnd edge(right - 200, 300, 200, 100);  // red up to the right end of the screen
  ASSERT_TRUE(screenShows(1100, 650, kRed));
  ASSERT_TRUE(screenShows(right - 50, 350, kRed));

  auto blue = grabWindow(painted.h);
  ASSERT_TRUE(blue);
  EXPECT_EQ(pixelsOtherThan(*blue, kBlue), 0u);
  // The same size right after, from a window that does not paint on request:
  // still black, so still refused.
  EXPECT_FALSE(grabWindow(silent.h));

  auto red = grabScreen(1000, 600, 200, 100);
  ASSERT_TRUE(red);
  EXPECT_EQ(pixelsOtherThan(*red, kRed), 0u);
  // Half off the screen: the part past the edge is black, not the red of the
  // grab before.
  auto half = grabScreen(right - 100, 300, 200, 100);
  ASSERT_TRUE(half);
  EXPECT_EQ(pixelsOtherThan(*crop(*half, 0, 0, 100, 100), kRed), 0u);
  EXPECT_EQ(pixelsOtherThan(*crop(*half, 100, 0, 100, 100), RGB(0, 0, 0)), 0u);

  // Images already taken keep their own pixels.
  EXPECT_EQ(pixelsOtherThan(*blue, kBlue), 0u);
  EXPECT_EQ(pixelsOtherThan(*red, kRed), 0u);
}

TEST_F(GrabWin, WindowPrintUsesThePaintingThenTheScreen) {
  struct Case {
    const char* name;
    test::paintPlan plan;
    COLORREF want;
  };
  // 200 x 100 windows; the white-rows cases put 2 % or 5 % of the rows white
  // on an otherwise black painting: above 96 % black the painting is refused.
  const Case cases[] = {
      {"paints on request", {kRed, onPrint::colour, kBlue}, kBlue},
      {"paints nothing on request", {kRed, onPrint::nothing}, kRed},
      {"98 % black painting", {kRed, onPrint::whiteRows, 0, 2}, kRed},
      {"95 % black painting", {kRed, onPrint::whiteRows, 0, 5}, RGB(0, 0, 0)},
  };
  for (const Case& k : cases) {
    got.clear();
    ColourWnd w(1000, 300, 200, 100, k.plan, std::string("Mesa ") + k.name);
    ASSERT_TRUE(screenShows(1100, 390, kRed)) << k.name;
    captureWindowAt(1100, 350);
    ASSERT_EQ(got.size(), 1u) << k.name;
    const capImg& img = got[0].img;
    EXPECT_EQ(img.W, 200) << k.name;
    EXPECT_EQ(img.H, 100) << k.name;
    EXPECT_EQ(pixelAt(img, 100, 90), k.want) << k.name;
    EXPECT_EQ(img.Title, std::string("Mesa ") + k.name);
    EXPECT_EQ(img.Proc, ownExeName());
    EXPECT_EQ(img.Mode, "janela");
    EXPECT_TRUE(img.Titles.empty());
    EXPECT_EQ(got[0].x, 1100);
    EXPECT_EQ(got[0].y, 350);
  }
}

TEST_F(GrabWin, WindowsWiderThanTenThousandPixelsComeFromTheScreen) {
  for (int width : {10000, 10001}) {
    got.clear();
    ColourWnd w(1000, 300, width, 100, {kRed, onPrint::colour, kBlue});
    ASSERT_TRUE(screenShows(1100, 350, kRed));
    captureWindowAt(1100, 350);
    ASSERT_EQ(got.size(), 1u) << width;
    EXPECT_EQ(got[0].img.W, width);
    EXPECT_EQ(pixelAt(got[0].img, 100, 50), width <= 10000 ? kBlue : kRed) << width;
    // Beyond the screen's right edge the screen grab is black.
    EXPECT_EQ(pixelAt(got[0].img, 5000, 50), width <= 10000 ? kBlue : RGB(0, 0, 0)) << width;
  }
}

TEST_F(GrabWin, MainWindowIsNeverPrinted) {
  ColourWnd w(1000, 300, 200, 100, {kRed, onPrint::colour, kBlue});
  ASSERT_TRUE(screenShows(1100, 350, kRed));
  app().mainWnd = reinterpret_cast<std::uintptr_t>(w.h);
  captureWindowAt(1100, 350);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(clickTargetAllowed(1100, 350));
  app().mainWnd = 0;
  captureWindowAt(1100, 350);
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(GrabWin, ProtectedWindowIsRefusedWithTheNotice) {
  ColourWnd w(1000, 300, 200, 100, {kRed, onPrint::colour, kBlue});
  ColourWnd other(1300, 300, 200, 100, {kGreen, onPrint::colour, kBlue});
  ASSERT_TRUE(screenShows(1100, 350, kRed));
  ASSERT_TRUE(screenShows(1400, 350, kGreen));
  // Without a protection the system reports none.
  EXPECT_FALSE(protectedWin(w.h));
  EXPECT_FALSE(protectedWin(nullptr));

  HWND prot = w.h;
  setAffinityQuery([prot](HWND h, DWORD* a) {
    *a = h == prot ? 0x11 : 0;  // WDA_EXCLUDEFROMCAPTURE
    return true;
  });
  EXPECT_TRUE(protectedWin(w.h));
  EXPECT_FALSE(protectedWin(other.h));
  app().mainWnd = reinterpret_cast<std::uintptr_t>(w.h);
  EXPECT_FALSE(protectedWin(w.h));  // the program's own window is never taken for protected
  app().mainWnd = 0;

  balloons.clear();
  setShellNotify(recordNotify);
  captureWindowAt(1100, 350);
  captureWindowAt(1100, 350);
  setShellNotify(nullptr);
  EXPECT_TRUE(got.empty());
  // Both refusals are logged; only the first shows the balloon.
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(narrow(balloons[0].first), "Print saiu preto — não salvei");
  EXPECT_EQ(narrow(balloons[0].second),
            "A sala (" + ownExeName().substr(0, ownExeName().size() - 4) +
                ") está com a proteção de tela ligada, e o Windows entrega a imagem preta para qualquer programa. "
                "Desligue essa opção nas configurações da sala e tire o print de novo.");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].substr(9), "print: imagem preta/protegida, não salva. Programa: " + ownExeName() + "\n");
  protectedNote n = protectedInfo();
  EXPECT_EQ(n.proc, ownExeName());
  EXPECT_GT(n.at, 0);

  captureWindowAt(1400, 350);  // the unprotected window still prints
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(pixelAt(got[0].img, 10, 10), kBlue);

  // A failing query (or none at all) is no protection.
  setAffinityQuery([](HWND, DWORD* a) {
    *a = 1;
    return false;
  });
  EXPECT_FALSE(protectedWin(w.h));
  setAffinityQuery(nullptr);
  EXPECT_FALSE(protectedWin(w.h));
}

TEST_F(GrabWin, MonitorPrintIsTheWholeMonitor) {
  ColourWnd w(1000, 300, 200, 100);
  ASSERT_TRUE(screenShows(1100, 350, kRed));
  captureMonitorAt(1100, 350);
  ASSERT_EQ(got.size(), 1u);
  const capImg img = got[0].img;
  EXPECT_EQ(img.W, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(img.H, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(pixelAt(img, 1100, 350), kRed);
  EXPECT_EQ(pixelAt(img, 1000, 300), kRed);
  EXPECT_EQ(img.Mode, "tela");
  EXPECT_EQ(img.Title, "");
  EXPECT_EQ(img.Proc, "");
  EXPECT_EQ(got[0].x, 1100);
  // A point beyond every monitor takes the nearest.
  captureMonitorAt(-5000, -5000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].img.W, img.W);
}

class ClickFilterWin : public GrabWin {
 protected:
  void SetUp() override {
    GrabWin::SetUp();
    dir = fs::join(::testing::TempDir(), "qm-grab-click");
    (void)fs::makeDirs(fs::join(dir, "data"));
    app().programDir = dir;
  }
  void TearDown() override {
    (void)fs::remove(printConfigPath());
    loadPrintConfig();
    GrabWin::TearDown();
  }
  void config(const std::string& json) {
    ASSERT_TRUE(fs::writeFile(printConfigPath(), json));
    loadPrintConfig();
  }
  std::string dir;
};

TEST_F(ClickFilterWin, ProgramAndClassFilters) {
  ColourWnd w(1000, 300, 200, 100);
  ColourWnd snip(1300, 300, 200, 100, {kGreen}, "Quillmark Print", "QuillmarkSnip");
  ColourWnd desk(1000, 600, 200, 100, {kBlue}, "", "WorkerW");
  ASSERT_TRUE(screenShows(1100, 350, kRed));
  ASSERT_TRUE(screenShows(1400, 350, kGreen));
  ASSERT_TRUE(screenShows(1100, 650, kBlue));
  const std::string me = ownExeName();
  struct Case {
    std::string json;
    bool allowed;
  };
  const Case cases[] = {
      {"{}", true},  // not on the built-in list
      {R"({"exceptProcs":[" )" + me + R"( "]})", false},
      {R"({"exceptProcs":[]})", true},
      {R"({"onlyProcs":["NADA"]})", false},
      {R"({"onlyProcs":["  )" + asciiLower(me.substr(0, 6)) + R"( "]})", true},
      {R"({"onlyProcs":[""]})", false},
  };
  for (const Case& k : cases) {
    config(k.json);
    EXPECT_EQ(clickTargetAllowed(1100, 350), k.allowed) << k.json;
    EXPECT_FALSE(clickTargetAllowed(1400, 350)) << k.json;  // the snip overlay
    EXPECT_FALSE(clickTargetAllowed(1100, 650)) << k.json;  // the desktop
  }
}

TEST_F(GrabWin, RegionWindowsOverRealWindows) {
  ColourWnd a(1000, 300, 300, 200, {}, "Mesa A", "QmGrabTest");
  ColourWnd b(1300, 300, 100, 200, {kGreen}, "Lobby B", "QmGrabTest");
  ASSERT_TRUE(screenShows(1150, 400, kRed));
  ASSERT_TRUE(screenShows(1350, 400, kGreen));

  regionResult r = regionWindows(1000, 300, 400, 200);
  ASSERT_EQ(r.shares.size(), 2u);
  EXPECT_EQ(r.title, "Mesa A");  // 75 % and three times the second
  EXPECT_EQ(r.proc, ownExeName());
  EXPECT_EQ(r.shares[0].t, "Mesa A");
  EXPECT_DOUBLE_EQ(r.shares[0].s, 0.75);
  EXPECT_EQ(r.shares[0].r, (std::array<int, 4>{0, 0, 300, 200}));
  EXPECT_EQ(r.shares[1].t, "Lobby B");
  EXPECT_DOUBLE_EQ(r.shares[1].s, 0.25);
  EXPECT_EQ(r.shares[1].r, (std::array<int, 4>{300, 0, 100, 200}));

  // The result card is looked through (and still counts in the denominator).
  setFloatingWindow(floatingWnd::card, a.h);
  r = regionWindows(1000, 300, 400, 200);
  setFloatingWindow(floatingWnd::card, nullptr);
  ASSERT_EQ(r.shares.size(), 1u);
  EXPECT_EQ(r.shares[0].t, "Lobby B");
  EXPECT_EQ(r.title, "");  // 25 % alone
}

TEST(MakeDib, TopDownAndFilledFromInit) {
  WindowDC screen;
  std::vector<std::uint8_t> init(4 * 3 * 4);
  for (size_t i = 0; i < init.size(); ++i) init[i] = static_cast<std::uint8_t>(i);
  dibSection d = makeDIB(screen.get(), 4, 3, init.data());
  ASSERT_TRUE(d.bmp);
  ScopedGdiObj<HBITMAP> own(d.bmp);
  EXPECT_TRUE(std::equal(init.begin(), init.end(), d.bits));
  BITMAP bm{};
  ASSERT_TRUE(GetObjectW(d.bmp, sizeof bm, &bm));
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  // Drawing into the top row lands in the first bytes: the rows run top down.
  MemoryDC mem(screen.get());
  SelectIn sel(mem.get(), d.bmp);
  SetPixel(mem.get(), 0, 0, RGB(1, 2, 3));
  GdiFlush();
  EXPECT_EQ(d.bits[0], 3);
  EXPECT_EQ(d.bits[1], 2);
  EXPECT_EQ(d.bits[2], 1);

  dibSection empty = makeDIB(screen.get(), 0, 0);
  EXPECT_FALSE(empty.bmp);
}

}  // namespace
}  // namespace qm
