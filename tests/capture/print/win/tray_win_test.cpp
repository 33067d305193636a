// The tray icon and start at login on Windows (under Wine in the tests): the
// records handed to the shell, Explorer's restart, the menu, the Run value.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "capture/desk/autostart.h"
#include "capture/print/win/aftercapture.h"
#include "capture/print/win/links.h"
#include "capture/print/win/tray.h"
#include "common/appstate.h"
#include "common/messages.h"
#include "common/utf.h"
#include "tests/common/win/pump.h"

namespace qm {
namespace {

struct Call {
  DWORD op;
  NOTIFYICONDATAW d;
};
std::mutex callsMu;
std::vector<Call> calls;
BOOL shellAnswer = TRUE;

BOOL WINAPI recordNotify(DWORD op, PNOTIFYICONDATAW d) {
  std::lock_guard l(callsMu);
  calls.push_back({op, *d});
  return shellAnswer;
}
std::vector<Call> takeCalls() {
  std::lock_guard l(callsMu);
  return std::exchange(calls, {});
}

LRESULT CALLBACK testProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (trayMessage(h, msg, w, l)) return 0;
  return DefWindowProcW(h, msg, w, l);
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = testProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QmTrayTest";
    RegisterClassW(&wc);
    wnd = CreateWindowExW(0, L"QmTrayTest", L"bandeja", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(wnd);
    app().mainWnd = reinterpret_cast<std::uintptr_t>(wnd);
    app().trayShown = false;
    shellAnswer = TRUE;
    setShellNotify(recordNotify);
    takeCalls();
  }
  void TearDown() override {
    setShellNotify(nullptr);
    app().trayShown = false;
    DestroyWindow(wnd);
    app().mainWnd = 0;
  }
  HWND wnd = nullptr;
};

TEST_F(Tray, AddOnceRemoveOnce) {
  trayAdd();
  trayAdd();  // already there: nothing more
  auto c = takeCalls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].op, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(c[0].d.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(c[0].d.hWnd, wnd);
  EXPECT_EQ(c[0].d.uID, 1u);
  EXPECT_EQ(c[0].d.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(c[0].d.uCallbackMessage, 0x8016u);
  EXPECT_EQ(std::wstring(c[0].d.szTip), L"Quillmark — Print ativo");
  EXPECT_TRUE(app().trayShown);

  trayRemove();
  trayRemove();
  c = takeCalls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].op, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(c[0].d.uID, 1u);
  EXPECT_FALSE(app().trayShown);
}

TEST_F(Tray, ARefusedIconLeavesTrayShownClear) {
  shellAnswer = FALSE;
  trayAdd();
  EXPECT_FALSE(app().trayShown);
  EXPECT_EQ(takeCalls().size(), 1u);
  trayRemove();  // nothing to remove
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(Tray, BalloonsAreCutToTheirFieldsWithoutSound) {
  trayBalloon(std::string(70, 't'), std::string(300, 'x'));
  trayBalloon("Print salvo", "Torneios › Mão ruim");
  auto c = takeCalls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].op, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(c[0].d.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(c[0].d.dwInfoFlags, static_cast<DWORD>(NIIF_NOSOUND));
  EXPECT_EQ(std::wstring(c[0].d.szInfoTitle), std::wstring(63, L't'));
  EXPECT_EQ(std::wstring(c[0].d.szInfo), std::wstring(255, L'x'));
  EXPECT_EQ(std::wstring(c[1].d.szInfoTitle), L"Print salvo");
  EXPECT_EQ(std::wstring(c[1].d.szInfo), L"Torneios › Mão ruim");
}

// Explorer announces a restart to every top-level window with the registered
// message "TaskbarCreated": the icon comes back only while it was shown.
TEST_F(Tray, ExplorerRestartAddsTheIconAgain) {
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  PostMessageW(wnd, created, 0, 0);
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(takeCalls().empty());

  trayAdd();
  ASSERT_EQ(takeCalls().size(), 1u);
  PostMessageW(wnd, created, 0, 0);
  ASSERT_TRUE(test::pumpUntil([] { std::lock_guard l(callsMu); return !calls.empty(); },
                              std::chrono::seconds(5)));
  auto c = takeCalls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].op, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(std::wstring(c[0].d.szTip), L"Quillmark — Print ativo");
  EXPECT_TRUE(app().trayShown);
  // The shell refusing the icon after the restart: no icon, no close to tray.
  shellAnswer = FALSE;
  SendMessageW(wnd, created, 0, 0);
  EXPECT_FALSE(app().trayShown);
}

TEST_F(Tray, CallbackButtonsAndTheMenu) {
  struct Case {
    const char* hot;
    const wchar_t* snip;
  } cases[] = {{"Ctrl+Alt+S", L"Recortar a tela\tCtrl+Alt+S"}, {"", L"Recortar a tela\t"}};
  for (const Case& k : cases) {
    HMENU m = buildTrayMenu(k.hot);
    ASSERT_TRUE(m);
    ASSERT_EQ(GetMenuItemCount(m), 6);
    const UINT ids[] = {11, 0, 12, 13, 0, 14};
    const wchar_t* texts[] = {L"Abrir o Quillmark", L"", k.snip, L"Print da tela inteira", L"", L"Sair do Quillmark"};
    for (int i = 0; i < 6; ++i) {
      MENUITEMINFOW mi{};
      wchar_t buf[128] = {};
      mi.cbSize = sizeof mi;
      mi.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
      mi.dwTypeData = buf;
      mi.cch = 128;
      ASSERT_TRUE(GetMenuItemInfoW(m, i, TRUE, &mi));
      EXPECT_EQ(mi.wID, ids[i]) << i;
      EXPECT_EQ((mi.fType & MFT_SEPARATOR) != 0, ids[i] == 0) << i;
      if (ids[i]) EXPECT_EQ(std::wstring(buf), texts[i]) << i;
    }
    DestroyMenu(m);
  }
  // Mouse messages the callback does not act on are still its own.
  EXPECT_TRUE(trayMessage(wnd, msgTrayCallback, 1, WM_MOUSEMOVE));
  EXPECT_FALSE(trayMessage(wnd, WM_USER + 5, 0, 0));
}

// While the tray menu is open the bubble must not raise itself over it.
bool openSeen = false;
void CALLBACK seeMenuOpen(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  openSeen = popupMenuOpen();
  EndMenu();
}

TEST_F(Tray, TheMenuCountsAsAnOpenPopupWhileTracked) {
  openSeen = false;
  SetTimer(nullptr, 0, 300, seeMenuOpen);
  trayMenu();
  EXPECT_TRUE(openSeen);
  EXPECT_FALSE(popupMenuOpen());
}

// What each item of the menu does once chosen (trayMenu hands the id that
// TrackPopupMenu returned to trayChoose). A tag key pressed before never
// labels a print asked for here.
TEST_F(Tray, EachMenuItemAndItsEffect) {
  struct Case {
    unsigned id;
    Engine engine;
    bool tagCleared;
    unsigned timer;  // the main-window timer set (0: none)
    bool quits;      // quitting set and WM_CLOSE posted
    bool forward;    // Memotab-only mode left (the main window brought forward)
  } cases[] = {
      {trayOpen, Engine::webview2, false, 0, false, true},
      {traySnip, Engine::webview2, true, timerSnip, false, false},
      {trayScreen, Engine::webview2, true, timerScreenShot, false, false},
      {trayQuit, Engine::webview2, false, 0, true, true},
      {0, Engine::webview2, false, 0, false, false},  // dismissed
      {trayOpen, Engine::edge, false, 0, false, false},  // the fallback's window stays hidden
      {traySnip, Engine::edge, true, timerSnip, false, false},
      {trayScreen, Engine::edge, true, timerScreenShot, false, false},
      {trayQuit, Engine::edge, false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.engine == Engine::edge ? " edge" : ""));
    app().engineMode = c.engine;
    app().memotabMode = true;
    app().quitting = false;
    tagChoicePending() = tagChoice{};
    trayChoose(c.id);
    EXPECT_EQ(!tagChoicePending().has_value(), c.tagCleared);
    for (unsigned t : {unsigned(timerSnip), unsigned(timerScreenShot)}) {
      EXPECT_EQ(KillTimer(wnd, t) != FALSE, t == c.timer) << "timer " << t;  // true only when it was set
    }
    MSG m;
    EXPECT_EQ(PeekMessageW(&m, wnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE, c.quits);
    EXPECT_EQ(app().quitting.load(), c.quits);
    EXPECT_EQ(!app().memotabMode, c.forward);
    ShowWindow(wnd, SW_HIDE);
  }
  tagChoicePending().reset();
  app().quitting = false;
  app().memotabMode = false;
  app().engineMode = Engine::starting;
}

// The real shell call (Wine's tray): whatever it answers, trayShown follows
// it and a removal clears it.
TEST_F(Tray, TheSystemShell) {
  setShellNotify(nullptr);
  trayAdd();
  bool shown = app().trayShown;
  trayBalloon("Quillmark", "teste");
  trayRemove();
  EXPECT_FALSE(app().trayShown);
  std::printf("the shell %s the icon\n", shown ? "accepted" : "refused");
}

// --- start at login ------------------------------------------------------------

std::wstring runValue(const wchar_t* name, bool* present) {
  wchar_t buf[2048] = {};
  DWORD size = sizeof buf, type = 0;
  LONG rc = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name,
                         RRF_RT_ANY, &type, buf, &size);
  *present = rc == ERROR_SUCCESS;
  if (*present) EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return *present ? std::wstring(buf) : L"";
}
void setRunValue(const wchar_t* name, const std::wstring& data) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * 2));
  RegCloseKey(k);
}

TEST(Autostart, SwitchesOneValueAndClearsTheFormerOne) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring expected = L"\"" + std::wstring(exe) + L"\" --bandeja";
  setRunValue(L"Orvanel", L"C:\\velho.exe");
  setRunValue(L"OutroPrograma", L"C:\\outro.exe");
  bool present = false;

  ASSERT_TRUE(setAutostart(true));
  ASSERT_TRUE(setAutostart(true));
  EXPECT_EQ(runValue(L"Quillmark", &present), expected);
  EXPECT_TRUE(present);
  runValue(L"Orvanel", &present);
  EXPECT_FALSE(present);
  EXPECT_TRUE(autostartOn());

  // Pointing elsewhere still counts as on.
  setRunValue(L"Quillmark", L"\"D:\\outro\\Quillmark.exe\" --bandeja");
  EXPECT_TRUE(autostartOn());

  setRunValue(L"Orvanel", L"C:\\velho.exe");
  ASSERT_TRUE(setAutostart(false));
  ASSERT_TRUE(setAutostart(false));  // already off: no error
  runValue(L"Quillmark", &present);
  EXPECT_FALSE(present);
  runValue(L"Orvanel", &present);
  EXPECT_FALSE(present);
  EXPECT_FALSE(autostartOn());
  EXPECT_EQ(runValue(L"OutroPrograma", &present), L"C:\\outro.exe");
  EXPECT_EQ(autostartCommand("C:\\a b\\Q.exe"), "\"C:\\a b\\Q.exe\" --bandeja");
}

}  // namespace
}  // namespace qm
