// Hotkeys, the mouse hook, the print handler and the after-capture step for
// real under Windows (Wine): the main window in this process, input injected
// by the probe from another process, a program holding a hotkey. Grabbing and
// the PNG writer are stood in for through the capture links, so what is
// checked here is the road from the input to the queue line.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/print/hotkeyerrors.h"
#include "capture/print/printconfig.h"
#include "capture/print/printqueue.h"
#include "capture/print/saveprint.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/grab.h"
#include "capture/print/win/hotkeys.h"
#include "capture/recorder/recorder.h"
#include "capture/recorder/recstate.h"
#include "capture/win/defaultlinks.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/random.h"
#include "common/utf.h"
#include "host/routes.h"
#include "host/win/mainwindow.h"
#include "server/http.h"
#include "server/server.h"
#include "tests/capture/print/stalledcfgwrite.h"
#include "tests/common/win/pump.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

// The probe's path as this process sees it (the build tree is on Wine's Z:).
std::wstring probeExe() {
  std::string p = QM_PROBE_EXE;
  if (p.starts_with("/")) p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return wide(p);
}

// Runs the probe with args while this thread keeps pumping (the mouse hook and
// the tag menu live on it); returns its standard output.
std::string probe(const std::wstring& args, std::chrono::milliseconds within = 15s) {
  std::wstring out = wide(fs::join(::testing::TempDir(), "probe-" + randomHex(4) + ".txt"));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = file;
  si.hStdError = file;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + probeExe() + L"\" " + args;
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(file);
  if (!ok) return "";
  pumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, within);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return fs::readFile(narrow(out)).value_or("");
}

// A probe that keeps running (a held hotkey, a window) until it ends by itself.
struct Background {
  PROCESS_INFORMATION pi{};
  explicit Background(const std::wstring& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + probeExe() + L"\" " + args;
    CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  }
  ~Background() {
    if (!pi.hProcess) return;
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

// Once a popup menu shows, the probe types keys into it. The menu's modal
// loop runs on the test thread, so the wait runs on a thread of its own.
class MenuAnswer {
 public:
  explicit MenuAnswer(std::wstring keys) : thread_([this, keys] {
      for (int i = 0; i < 400 && !stop_; ++i) {
        HWND m = FindWindowW(L"#32768", nullptr);
        if (m && IsWindowVisible(m)) {
          shown_ = true;
          Sleep(100);
          STARTUPINFOW si{};
          si.cb = sizeof si;
          PROCESS_INFORMATION pi{};
          std::wstring cmd = L"\"" + probeExe() + L"\" keys " + keys;
          if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
          }
          // Keys that did not close it would leave the test in the menu's
          // loop for good: cancel it so that the test fails instead.
          for (int j = 0; j < 100 && IsWindowVisible(m); ++j) Sleep(50);
          if (IsWindowVisible(m)) {
            missed_ = true;
            PostMessageW(reinterpret_cast<HWND>(app().mainWnd.load()), WM_CANCELMODE, 0, 0);
          }
          return;
        }
        Sleep(25);
      }
    }) {}
  ~MenuAnswer() {
    stop_ = true;
    thread_.join();
  }
  // The menu showed and the keys closed it.
  bool shown() const { return shown_ && !missed_; }

 private:
  std::atomic<bool> stop_{false}, shown_{false}, missed_{false};
  std::thread thread_;
};

// Whether another window could take the combination now (it is free).
bool comboFree(UINT mods, UINT vk) {
  static HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!RegisterHotKey(w, 0x7000, mods | MOD_NOREPEAT, vk)) return false;
  UnregisterHotKey(w, 0x7000);
  return true;
}

struct Captured {
  std::string kind;
  int x, y;
};

class PrintInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = false;  // the derived suite runs this again; one server per process
    if (std::exchange(once, true)) return;
    setCaptureSink(afterCapture);
    logSetHook([](const std::string& line) {
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    });
    std::string dir = fs::join(::testing::TempDir(), "qm-printinput-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(fs::join(dir, "data")));
    app().dataDir = dir;
    app().programDir = dir;
    loadPrintConfig();
    auto port = startServer(dir, registerRoutes);
    ASSERT_TRUE(port);
  }
  void SetUp() override {
    app().engineMode = Engine::starting;
    (void)fs::remove(printConfigPath());
    (void)fs::remove(queuePath());
    captured.clear();
    pngs = 0;
    tagChoicePending().reset();
    drawUntil() = 0;
    directPrint() = 0;
    captureLinks& l = links();
    l = defaultLinks();
    // A window print hands a small image to the after-capture step, as the
    // grabbing code does.
    l.captureWindowAt = [this](int x, int y) {
      captured.push_back({"janela", x, y});
      afterCapture(testImage("janela"), x, y);
    };
    l.captureMonitorAt = [this](int x, int y) {
      captured.push_back({"tela", x, y});
      afterCapture(testImage("tela"), x, y);
    };
    l.startSnipMode = [this](bool) { captured.push_back({"recorte", 0, 0}); };
    l.trayAdd = [this] { trayCalls += "+"; };
    l.trayRemove = [this] { trayCalls += "-"; };
    l.writePrintPNG = [this](const capImg&, const LocalTime&) -> Result<pngFile> {
      ++pngs;
      return pngFile{"assets/prints/x/print.png", fs::join(app().programDir, "print.png")};
    };
    trayCalls.clear();
    hwnd = createWindow(true);
    ASSERT_TRUE(hwnd);
  }
  void TearDown() override {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    pumpUntil([] { return false; }, 50ms);
    links() = defaultLinks();
  }
  static capImg testImage(const char* mode) {
    capImg img;
    img.W = img.H = 10;
    img.Pix.assign(400, 0x80);
    img.Title = mode == std::string("janela") ? "Mesa" : "";
    img.Proc = mode == std::string("janela") ? "mesa.exe" : "";
    img.Mode = mode;
    return img;
  }
  void configure(const std::string& json) {
    ASSERT_TRUE(fs::writeFile(printConfigPath(), json));
    applyPrintConfig();
  }
  std::vector<JsonOrdered> queueLines(size_t n) {
    std::vector<JsonOrdered> lines;
    pumpUntil([&] { return (lines = readPending()).size() >= n; }, 5s);
    return lines;
  }
  std::string clicksIn(const std::string& log) { return fs::readFile(log).value_or(""); }

  HWND hwnd = nullptr;
  std::vector<Captured> captured;
  std::atomic<int> pngs{0};
  std::string trayCalls;
};

TEST_F(PrintInput, DefaultsRegisterOnlyTheRecordKeyAsId300) {
  configure("{}");
  auto list = currentBindings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].key, "Alt+Shift+R");
  EXPECT_FALSE(comboFree(MOD_ALT | MOD_SHIFT, 'R'));
  EXPECT_TRUE(comboFree(MOD_ALT | MOD_SHIFT, 'S'));
  EXPECT_TRUE(comboFree(MOD_ALT | MOD_SHIFT, 'W'));
  EXPECT_FALSE(mouseHookInstalled());
  EXPECT_EQ(trayCalls, "-");
  EXPECT_TRUE(getHotkeyErrors().empty());
  // Id 300 is that binding: unregistering it frees the combination.
  ASSERT_TRUE(UnregisterHotKey(hwnd, 300));
  EXPECT_TRUE(comboFree(MOD_ALT | MOD_SHIFT, 'R'));
  EXPECT_FALSE(UnregisterHotKey(hwnd, 301));
}

TEST_F(PrintInput, HeldCombinationIsReportedAsWritten) {
  Background holder(L"hold-hotkey alt+shift+w 20000");
  ASSERT_TRUE(pumpUntil([] { return !comboFree(MOD_ALT | MOD_SHIFT, 'W'); }, 10s)) << "the probe holds it";
  configure(R"({"enabled":true,"hotWindow":" alt + SHIFT+w","hotScreen":"F9"})");
  EXPECT_EQ(getHotkeyErrors(), std::vector<std::string>{" alt + SHIFT+w"});
  EXPECT_FALSE(comboFree(MOD_ALT | MOD_SHIFT, 'R'));
  EXPECT_FALSE(comboFree(MOD_ALT | MOD_SHIFT, 'S'));
  EXPECT_FALSE(comboFree(0, VK_F9)) << "the other bindings stay active";
  EXPECT_TRUE(mouseHookInstalled()) << "the click print is on by default";
  EXPECT_EQ(trayCalls, "+");

  configure(R"({"enabled":true,"hotWindow":"F10"})");
  EXPECT_TRUE(getHotkeyErrors().empty()) << "replaced whole at the next apply";
}

TEST_F(PrintInput, InjectedHotkeyPrintsTheWindowUnderTheCursorWithTheTagMenu) {
  // Alt+Shift+W holds Shift: it does not turn the menu off, so the menu shows
  // and the injected "1" takes the first recent tag.
  configure(R"({"enabled":true,"ctrlClick":false,"sound":false,
    "groups":[{"name":"Mãos","tags":[{"id":"h1","label":"3-bet"}]}],"recent":["h1"]})");
  SetCursorPos(300, 200);
  MenuAnswer answer(L"1 60");
  std::string out = probe(L"keys alt+shift+w 150");
  ASSERT_NE(out.find("ok"), std::string::npos);
  auto lines = queueLines(1);
  EXPECT_TRUE(answer.shown());
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].kind, "janela");
  EXPECT_EQ(captured[0].x, 300);
  EXPECT_EQ(captured[0].y, 200);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tag"], "h1");
  EXPECT_EQ(lines[0]["group"], "Mãos");
  EXPECT_EQ(lines[0]["mode"], "janela");
}

// A probe window ("alvo", red, 300 x 200 at 100, 100) that logs the button
// messages it receives; the click filter and the window grab are the real
// ones.
class ClickPrint : public PrintInput {
 protected:
  void SetUp() override {
    PrintInput::SetUp();
    links().captureWindowAt = [this](int x, int y) {
      captured.push_back({"janela", x, y});
      captureWindowAt(x, y);
    };
    logA = fs::join(::testing::TempDir(), "alvo-" + randomHex(4) + ".log");
    alvo = std::make_unique<Background>(L"clickwin alvo 100 100 300 200 " + wide(logA) + L" 60000");
    ASSERT_TRUE(pumpUntil([] { return shown(L"alvo"); }, 10s));
  }
  void TearDown() override {
    alvo.reset();
    PrintInput::TearDown();
  }
  static bool shown(const wchar_t* title) {
    HWND h = FindWindowW(L"QmProbeClickWin", title);
    return h && IsWindowVisible(h);
  }
  // Clicks and waits until the window's log has settled.
  void click(int x, int y, const wchar_t* mods, const wchar_t* button = L"left") {
    probe(L"click " + std::to_wstring(x) + L" " + std::to_wstring(y) + L" " + mods + L" " + button + L" 80");
    pumpUntil([] { return false; }, 150ms);
  }
  std::string logA;
  std::unique_ptr<Background> alvo;
};

TEST_F(ClickPrint, CtrlClickPrintsAndSwallowsBothButtonMessages) {
  configure(R"({"enabled":true,"askTag":false,"sound":false})");
  ASSERT_TRUE(mouseHookInstalled());
  click(200, 200, L"ctrl");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].x, 200);
  EXPECT_EQ(captured[0].y, 200);
  EXPECT_EQ(clicksIn(logA), "") << "neither the press nor the release reaches the printed window";
  auto lines = queueLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["title"], "alvo");
  EXPECT_EQ(lines[0]["proc"], "probe.exe");
  EXPECT_EQ(lines[0]["w"], 300);
  EXPECT_EQ(lines[0]["h"], 200);

  click(200, 200, L"-");
  EXPECT_EQ(clicksIn(logA), "ldown\nlup\n") << "a plain click is passed on";
  click(200, 200, L"ctrl+shift");
  EXPECT_EQ(clicksIn(logA), "ldown\nlup\nldown\nlup\n") << "the modifiers must match exactly";
  EXPECT_EQ(captured.size(), 1u);

  // An excluded program gets its click; the hook never calls the grab.
  configure(R"({"enabled":true,"askTag":false,"sound":false,"exceptProcs":["  PROBE.exe "]})");
  click(200, 200, L"ctrl");
  EXPECT_EQ(clicksIn(logA), "ldown\nlup\nldown\nlup\nldown\nlup\n");
  EXPECT_EQ(captured.size(), 1u);
  EXPECT_EQ(readPending().size(), 1u);
}

TEST_F(ClickPrint, SideButtonTagKeyPrintsWithItsTagAndNoMenu) {
  configure(R"({"enabled":true,"ctrlClick":false,"askTag":true,"sound":false,
    "groups":[{"name":"Mãos","tags":[{"id":"h1","label":"3-bet"}]},{"name":"Outros","tags":[{"id":"h1","label":"dup"}]}],
    "tagKeys":[{"key":"Ctrl+mouse4","tag":"h1"},{"key":"Ctrl+mouse5","tag":"nada","mode":"screen"}]})");
  ASSERT_TRUE(mouseHookInstalled()) << "a mouse binding needs the hook even without the click print";
  EXPECT_TRUE(comboFree(MOD_CONTROL, VK_OEM_PLUS)) << "a mouse binding is not registered as a hotkey";
  click(200, 200, L"ctrl", L"x1");
  auto lines = queueLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tag"], "h1");
  EXPECT_EQ(lines[0]["label"], "3-bet") << "a tag key takes the first group holding the tag";
  EXPECT_EQ(lines[0]["group"], "Mãos");
  EXPECT_EQ(clicksIn(logA), "") << "press and release are swallowed";
  EXPECT_EQ(getPrintCfg().recent ? (*getPrintCfg().recent)[0] : "", "h1");

  // An unknown tag id presets nothing: the menu asks, and Esc saves the
  // print without a tag.
  {
    MenuAnswer esc(L"esc 60");
    click(200, 200, L"ctrl", L"x2");
    lines = queueLines(2);
    EXPECT_TRUE(esc.shown());
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["mode"], "tela");
  EXPECT_EQ(lines[1]["tag"], "");

  click(200, 200, L"ctrl+shift", L"x1");
  EXPECT_EQ(clicksIn(logA), "xdown\nxup\n");
  EXPECT_EQ(captured.size(), 2u);
}

TEST_F(ClickPrint, PauseSilencesHotkeysAndHookUntilResumed) {
  configure(R"({"enabled":true,"askTag":false,"sound":false})");
  httplib::Client cli("127.0.0.1", apiServer().port());
  auto pause = [&](const char* on) {
    auto r = cli.Get(("/api/print/pause?on=" + std::string(on) + "&t=" + apiServer().token()).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->body, "{\"ok\":true}\n");
  };
  pause("1");
  ASSERT_TRUE(pumpUntil([] { return printPaused(); }, 3s));
  EXPECT_TRUE(comboFree(MOD_ALT | MOD_SHIFT, 'R'));
  EXPECT_TRUE(comboFree(MOD_ALT | MOD_SHIFT, 'W'));
  EXPECT_EQ(currentBindings().size(), 3u) << "the list stays";
  click(200, 200, L"ctrl");
  EXPECT_EQ(clicksIn(logA), "ldown\nlup\n") << "the hook is silent";
  probe(L"keys alt+shift+w 80");
  pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(captured.empty());

  pause("0");
  ASSERT_TRUE(pumpUntil([] { return !printPaused(); }, 3s));
  EXPECT_FALSE(comboFree(MOD_ALT | MOD_SHIFT, 'R'));
  EXPECT_FALSE(comboFree(MOD_ALT | MOD_SHIFT, 'W'));
  click(200, 200, L"ctrl");
  EXPECT_EQ(clicksIn(logA), "ldown\nlup\n");
  EXPECT_EQ(captured.size(), 1u);
}

TEST_F(PrintInput, PageRequestedPrintWaitsAndMinimisesOnlyAVisibleNotebook) {
  configure(R"({"enabled":true,"askTag":true,"sound":false})");
  int clip = 0;
  links().copyToClipboard = [&](const capImg&) { ++clip; };
  httplib::Client cli("127.0.0.1", apiServer().port());
  auto request = [&](const char* body) {
    auto r = cli.Post(("/api/print/new?t=" + apiServer().token()).c_str(), body, "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->body, "{\"ok\":true}\n");
  };

  // Mode 3, no delay, the notebook hidden in the tray: it stays hidden; the
  // monitor print comes after 350 ms, opens for drawing (no tag menu) and
  // reaches the clipboard as a page-requested print.
  auto t0 = std::chrono::steady_clock::now();
  request(R"({"Mode":3,"Delay":0})");
  ASSERT_TRUE(pumpUntil([&] { return !captured.empty(); }, 3s));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 340ms);
  EXPECT_EQ(captured[0].kind, "tela");
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsIconic(hwnd));
  auto lines = queueLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["draw"], true);
  EXPECT_EQ(clip, 1);
  EXPECT_EQ(directPrint().load(), 0);

  // Mode 7 is mode 1 and a visible notebook is minimised until the overlay.
  // The window stands off the screen, out of the way of other windows.
  SetWindowPos(hwnd, nullptr, 4000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  request(R"({"Mode":7,"Delay":45})");
  ASSERT_TRUE(pumpUntil([&] { return captured.size() == 2; }, 3s));
  EXPECT_EQ(captured[1].kind, "recorte");
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_EQ(directPrint().load(), 1);

  // Mode 2 leaves the notebook alone and the flag unset; the delay is honoured.
  directPrint() = 0;
  ShowWindow(hwnd, SW_RESTORE);
  t0 = std::chrono::steady_clock::now();
  request(R"({"mode":2,"delay":1})");
  ASSERT_TRUE(pumpUntil([&] { return captured.size() == 3; }, 4s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 990ms);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(directPrint().load(), 0);
}

// A write of the configuration file held up (as an antivirus holds a file
// being replaced): the mouse hook never waits for it, so Ctrl+clicks go on
// printing while the write is still stalled.
TEST_F(ClickPrint, CtrlClickPrintsWhileAConfigWriteIsStalled) {
  const std::string cfg = R"({"enabled":true,"askTag":false,"sound":false,"recent":["a"]})";
  struct Case {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"recent tag rewrite after a tagged print", [] { rememberRecentTag("h1"); }},
      {"the page's settings save",
       [cfg] {
         httplib::Client cli("127.0.0.1", apiServer().port());
         cli.set_read_timeout(60, 0);
         auto r = cli.Post(("/api/print/config?t=" + apiServer().token()).c_str(), cfg, "application/json");
         EXPECT_TRUE(r && r->status == 200);
       }},
  };
  size_t prints = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(cfg);
    ASSERT_TRUE(mouseHookInstalled());
    test::StalledCfgWrite stall(60s);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
      c.write();
      wrote = true;
    });
    ASSERT_TRUE(stall.entered(1, 30s));
    click(200, 200, L"ctrl");
    click(200, 200, L"ctrl");
    pumpUntil([&] { return captured.size() >= prints + 2; }, 10s);
    bool stillStalled = stall.inside();
    EXPECT_EQ(captured.size(), prints + 2) << "the clicks printed";
    EXPECT_TRUE(stillStalled) << "while the write was still stalled";
    EXPECT_EQ(clicksIn(logA), "") << "and the hook swallowed them";
    stall.release();
    pumpUntil([&] { return wrote.load(); }, 30s);
    writer.join();
    prints += 2;
    EXPECT_EQ(queueLines(prints).size(), prints);
  }
  EXPECT_TRUE(mouseHookInstalled());
}

// The recorder's end on WM_DESTROY may wait for a video for up to a minute on
// the main thread: the mouse hook, which runs on that thread, is gone before.
TEST_F(PrintInput, TheMouseHookGoesBeforeTheRecordersWaitOnDestroy) {
  configure(R"({"enabled":true})");
  ASSERT_TRUE(mouseHookInstalled());
  recorderState& r = recorder();
  {
    std::lock_guard l(r.recMu);
    r.recRunning = true;
    r.recStopping = false;
    r.recCmd = nullptr;
    ++r.recSerial;
  }
  std::optional<bool> hookDuringStop;
  recorderUi saved = recUi();
  recUi().hideOverlay = [&] {
    hookDuringStop = mouseHookInstalled();
    // The video ends at once: the wait that follows returns.
    std::lock_guard l(r.recMu);
    r.recRunning = false;
    r.recFinishedSerial = r.recSerial;
    r.recEnded.notify_all();
  };
  DestroyWindow(hwnd);
  recUi() = saved;
  {
    std::lock_guard l(r.recMu);
    r.recStopping = false;
  }
  ASSERT_TRUE(hookDuringStop.has_value()) << "the recorder's end ran";
  EXPECT_FALSE(*hookDuringStop);
  EXPECT_FALSE(mouseHookInstalled());
}

}  // namespace
}  // namespace qm
