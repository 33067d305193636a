// Test probe: reads window state and message boxes for the end-to-end tests.
//   probe window CLASS        -> {"found":..,"visible":..,"x":..,"y":..,"w":..,"h":..,"style":..}
//   probe dialogs             -> one JSON line per visible message box: {"title":..,"text":..}
//   probe close-dialogs       -> answers every visible message box with OK
//   probe post-close CLASS    -> posts WM_CLOSE to the first window of the class ("posted" or "none")
//   probe end-session CLASS 1|0 [logoff]
//                             -> sends WM_QUERYENDSESSION, then WM_ENDSESSION with that wParam, to
//                                the first window of the class: {"found","sent","query" (its
//                                answer),"queryMs","endMs" (how long each took to be answered)}
//   probe clipboard           -> {"text":..,"dib":[w,h,bits,b,g,r of the top-left pixel] or null,
//                                 "files":[..],"effect":n or null}
//   probe windows CLASS       -> one JSON line per top-level window of the class:
//                                {"visible","x","y","w","h","exstyle","alpha"}
//   probe keys|click|hold-hotkey|clickwin|drag ...  -> input injection, see below
//   probe satwin TITLE EXSTYLE OWNED VISIBLE LOG MS
//                             -> a window titled TITLE ("~" stands for U+2063) with
//                                extended style EXSTYLE (decimal), owned by a hidden
//                                window of its own when OWNED is 1, shown when VISIBLE
//                                is 1; every 50 ms LOG gets {"ex":..,"owner":..,
//                                "visible":..,"shows":..,"hides":..} (WM_SHOWWINDOW
//                                received); lives MS
//   probe at X Y              -> the top-level window at a point: {"found":..,"class":..,"title":..,"program":..}
//   probe pixel X Y           -> the screen's colour there: {"r":..,"g":..,"b":..}
//   probe wheel X Y DELTA [MODS]  -> the cursor to (X, Y), MODS held, one wheel message of DELTA
//   probe idle MS             -> a windowless process that lives MS
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string json(const std::wstring& w) {
  std::string out = "\"";
  for (char c : utf8(w)) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

std::wstring text(HWND h) {
  wchar_t buf[4096];
  int n = GetWindowTextW(h, buf, 4096);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring className(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::vector<HWND> dialogs() {
  std::vector<HWND> out;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        if (IsWindowVisible(h) && className(h) == L"#32770") reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// What the clipboard holds, as another program pasting would find it.
int printClipboard() {
  bool open = false;
  for (int i = 0; i < 50 && !(open = OpenClipboard(nullptr)); ++i) Sleep(20);
  if (!open) return 1;
  std::string out = "{\"text\":";
  HANDLE t = GetClipboardData(CF_UNICODETEXT);
  const wchar_t* tp = t ? static_cast<const wchar_t*>(GlobalLock(t)) : nullptr;
  out += tp ? json(tp) : "null";
  if (tp) GlobalUnlock(t);
  out += ",\"dib\":";
  HANDLE d = GetClipboardData(CF_DIB);
  const auto* bi = d ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(d)) : nullptr;
  if (bi) {
    // Top-left pixel: the last stored row of a bottom-up 32-bit bitmap.
    const auto* px = reinterpret_cast<const unsigned char*>(bi + 1);
    long h = bi->biHeight > 0 ? bi->biHeight : -bi->biHeight;
    const unsigned char* tl = bi->biHeight > 0 ? px + static_cast<size_t>(h - 1) * bi->biWidth * 4 : px;
    char buf[128];
    std::snprintf(buf, sizeof buf, "[%ld,%ld,%u,%u,%u,%u]", bi->biWidth, bi->biHeight, bi->biBitCount, tl[0], tl[1],
                  tl[2]);
    out += buf;
    GlobalUnlock(d);
  } else {
    out += "null";
  }
  out += ",\"files\":[";
  if (HANDLE f = GetClipboardData(CF_HDROP)) {
    HDROP drop = static_cast<HDROP>(f);
    UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      wchar_t name[MAX_PATH] = {};
      DragQueryFileW(drop, i, name, MAX_PATH);
      out += (i ? "," : "") + json(name);
    }
  }
  out += "],\"effect\":";
  HANDLE e = GetClipboardData(RegisterClipboardFormatW(L"Preferred DropEffect"));
  const auto* ep = e ? static_cast<const DWORD*>(GlobalLock(e)) : nullptr;
  out += ep ? std::to_string(*ep) : "null";
  if (ep) GlobalUnlock(e);
  CloseClipboard();
  std::printf("%s}\n", out.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

// --- input injection ------------------------------------------------------
//   probe keys COMBO [HOLD_MS]     -> presses COMBO ("alt+shift+w", "esc", "1",
//                                     "down", "enter"), holds it HOLD_MS (default
//                                     60) and releases it in reverse order
//   probe click X Y [MODS] [BUTTON] [HOLD_MS]
//                                  -> moves the cursor to (X, Y), holds MODS
//                                     ("ctrl", "ctrl+shift", "-" for none), presses
//                                     BUTTON ("left", "middle", "x1", "x2"), holds it
//                                     HOLD_MS (default 60), then releases both
//   probe hold-hotkey COMBO MS     -> registers COMBO as a hotkey of this process,
//                                     prints {"held":true|false}, keeps it MS
//   probe move X Y                 -> puts the cursor at (X, Y)
//   probe menu-keys KEYS MS        -> waits up to MS for a visible popup menu, then
//                                     types KEYS (space-separated, each like "keys")
//                                     into it; {"menu":true|false}
//   probe time-to-file COMBO FILE MS
//                                  -> holds COMBO's modifiers, presses its last key
//                                     and measures, on this process's clock, the ms
//                                     from that press until FILE grows (polled every
//                                     ms from the press on); {"ms":..} or {"ms":-1}
//   probe clickwin TITLE X Y W H LOG MS
//                                  -> a plain window at (X, Y) of W x H filled with
//                                     red, that appends the name of every mouse-button
//                                     message it receives to LOG; lives MS; with "min"
//                                     after MS it starts minimised

namespace input {

struct keySpec {
  std::vector<WORD> vks;  // in press order
};

WORD vkOf(const std::wstring& t) {
  static const std::pair<const wchar_t*, WORD> names[] = {
      {L"ctrl", VK_CONTROL}, {L"alt", VK_MENU},     {L"shift", VK_SHIFT}, {L"win", VK_LWIN},     {L"esc", VK_ESCAPE},
      {L"enter", VK_RETURN}, {L"down", VK_DOWN},    {L"up", VK_UP},       {L"right", VK_RIGHT},  {L"left", VK_LEFT},
      {L"space", VK_SPACE},  {L"tab", VK_TAB},      {L"f9", VK_F9},       {L"f10", VK_F10},      {L"prtsc", VK_SNAPSHOT}};
  for (auto& [n, v] : names)
    if (t == n) return v;
  if (t.size() == 1 && ((t[0] >= L'a' && t[0] <= L'z') || (t[0] >= L'0' && t[0] <= L'9')))
    return static_cast<WORD>(towupper(t[0]));
  return 0;
}

bool parseKeys(const std::wstring& combo, keySpec& out) {
  if (combo == L"-") return true;
  size_t start = 0;
  while (start <= combo.size()) {
    size_t plus = combo.find(L'+', start);
    std::wstring tok = combo.substr(start, plus == std::wstring::npos ? std::wstring::npos : plus - start);
    for (auto& c : tok) c = static_cast<wchar_t>(towlower(c));
    WORD vk = vkOf(tok);
    if (!vk) return false;
    out.vks.push_back(vk);
    if (plus == std::wstring::npos) break;
    start = plus + 1;
  }
  return true;
}

INPUT keyInput(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN || vk == VK_LWIN)
    in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  return in;
}

void sendKeys(const keySpec& k, bool up) {
  if (!up) {
    for (WORD vk : k.vks) {
      INPUT in = keyInput(vk, false);
      SendInput(1, &in, sizeof in);
    }
    return;
  }
  for (auto it = k.vks.rbegin(); it != k.vks.rend(); ++it) {
    INPUT in = keyInput(*it, true);
    SendInput(1, &in, sizeof in);
  }
}

int keys(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  keySpec k;
  if (!parseKeys(argv[2], k)) return 2;
  DWORD hold = argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : 60;
  sendKeys(k, false);
  Sleep(hold);
  sendKeys(k, true);
  std::printf("{\"ok\":true}\n");
  return 0;
}

int click(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  int x = _wtoi(argv[2]), y = _wtoi(argv[3]);
  keySpec mods;
  if (argc > 4 && !parseKeys(argv[4], mods)) return 2;
  std::wstring button = argc > 5 ? argv[5] : L"left";
  DWORD hold = argc > 6 ? static_cast<DWORD>(_wtoi(argv[6])) : 60;
  DWORD downFlag = MOUSEEVENTF_LEFTDOWN, upFlag = MOUSEEVENTF_LEFTUP, data = 0;
  if (button == L"middle") downFlag = MOUSEEVENTF_MIDDLEDOWN, upFlag = MOUSEEVENTF_MIDDLEUP;
  else if (button == L"x1" || button == L"x2")
    downFlag = MOUSEEVENTF_XDOWN, upFlag = MOUSEEVENTF_XUP, data = button == L"x1" ? XBUTTON1 : XBUTTON2;
  else if (button == L"right") downFlag = MOUSEEVENTF_RIGHTDOWN, upFlag = MOUSEEVENTF_RIGHTUP;
  else if (button != L"left")
    return 2;
  SetCursorPos(x, y);
  Sleep(30);
  // A person holds the modifiers a moment before pressing the button.
  sendKeys(mods, false);
  if (!mods.vks.empty()) Sleep(60);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = downFlag;
  in.mi.mouseData = data;
  SendInput(1, &in, sizeof in);
  Sleep(hold);
  in.mi.dwFlags = upFlag;
  SendInput(1, &in, sizeof in);
  Sleep(20);
  sendKeys(mods, true);
  std::printf("{\"ok\":true}\n");
  return 0;
}

int holdHotkey(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  keySpec k;
  if (!parseKeys(argv[2], k) || k.vks.empty()) return 2;
  UINT mods = 0;
  WORD key = 0;
  for (WORD vk : k.vks) {
    if (vk == VK_CONTROL) mods |= MOD_CONTROL;
    else if (vk == VK_MENU) mods |= MOD_ALT;
    else if (vk == VK_SHIFT) mods |= MOD_SHIFT;
    else if (vk == VK_LWIN) mods |= MOD_WIN;
    else key = vk;
  }
  bool held = RegisterHotKey(nullptr, 1, mods | MOD_NOREPEAT, key) != 0;
  std::printf("{\"held\":%s}\n", held ? "true" : "false");
  std::fflush(stdout);
  DWORD end = GetTickCount() + static_cast<DWORD>(_wtoi(argv[3]));
  MSG msg;
  while (static_cast<int>(end - GetTickCount()) > 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  if (held) UnregisterHotKey(nullptr, 1);
  return 0;
}

int move(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  SetCursorPos(_wtoi(argv[2]), _wtoi(argv[3]));
  std::printf("{\"ok\":true}\n");
  return 0;
}

bool menuShown() {
  HWND m = FindWindowW(L"#32768", nullptr);
  return m && IsWindowVisible(m);
}

int menuKeys(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  DWORD end = GetTickCount() + static_cast<DWORD>(_wtoi(argv[3]));
  while (!menuShown() && static_cast<int>(end - GetTickCount()) > 0) Sleep(10);
  if (!menuShown()) {
    std::printf("{\"menu\":false}\n");
    return 0;
  }
  Sleep(100);  // the menu's loop starts reading keys once it is painted
  std::wstring all = argv[2];
  size_t start = 0;
  while (start < all.size()) {
    size_t sp = all.find(L' ', start);
    std::wstring one = all.substr(start, sp == std::wstring::npos ? std::wstring::npos : sp - start);
    keySpec k;
    if (!one.empty() && parseKeys(one, k)) {
      sendKeys(k, false);
      Sleep(40);
      sendKeys(k, true);
      Sleep(40);
    }
    if (sp == std::wstring::npos) break;
    start = sp + 1;
  }
  std::printf("{\"menu\":true}\n");
  return 0;
}

long long fileSize(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a)) return -1;
  return (static_cast<long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

int timeToFile(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  keySpec k;
  if (!parseKeys(argv[2], k) || k.vks.empty()) return 2;
  long long before = fileSize(argv[3]);
  double limit = _wtoi(argv[4]);
  std::vector<INPUT> press, release;
  for (WORD vk : k.vks) press.push_back(keyInput(vk, false));
  for (auto it = k.vks.rbegin(); it != k.vks.rend(); ++it) release.push_back(keyInput(*it, true));
  timeBeginPeriod(1);
  // The modifiers go down first, a moment before the key, as a person types
  // the combination. That also keeps this process's first SendInput (which
  // loads the input driver, tens of ms under Wine) off the clock: the hotkey
  // fires on the last key's press, and the clock starts there.
  if (press.size() > 1) {
    SendInput(static_cast<UINT>(press.size() - 1), press.data(), sizeof(INPUT));
    Sleep(30);
  }
  LARGE_INTEGER f, t0, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  SendInput(1, &press.back(), sizeof(INPUT));
  double ms = -1;
  bool released = false;
  // Polled from the press on, also while the keys are held, so that a file
  // that grows during the hold is seen at once.
  for (;;) {
    QueryPerformanceCounter(&t);
    double el = 1000.0 * static_cast<double>(t.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    if (fileSize(argv[3]) > before) {
      ms = el;
      break;
    }
    if (!released && el >= 30) {
      SendInput(static_cast<UINT>(release.size()), release.data(), sizeof(INPUT));
      released = true;
    }
    if (el > limit) break;
    Sleep(1);
  }
  if (!released) SendInput(static_cast<UINT>(release.size()), release.data(), sizeof(INPUT));
  timeEndPeriod(1);
  std::printf("{\"ms\":%.1f}\n", ms);
  return 0;
}

std::wstring clickLog;

LRESULT CALLBACK clickWinProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  const char* name = nullptr;
  switch (m) {
    case WM_LBUTTONDOWN: name = "ldown"; break;
    case WM_LBUTTONUP: name = "lup"; break;
    case WM_MBUTTONDOWN: name = "mdown"; break;
    case WM_MBUTTONUP: name = "mup"; break;
    case WM_XBUTTONDOWN: name = "xdown"; break;
    case WM_XBUTTONUP: name = "xup"; break;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  if (name) {
    if (FILE* f = _wfopen(clickLog.c_str(), L"ab")) {
      std::fprintf(f, "%s\n", name);
      std::fclose(f);
    }
    if (m == WM_XBUTTONDOWN || m == WM_XBUTTONUP) return TRUE;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

int clickWin(int argc, wchar_t** argv) {
  if (argc < 9) return 2;
  clickLog = argv[7];
  WNDCLASSW wc{};
  wc.lpfnWndProc = clickWinProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"QmProbeClickWin";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, argv[2], WS_POPUP | WS_VISIBLE, _wtoi(argv[3]),
                           _wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]), nullptr, nullptr, wc.hInstance, nullptr);
  if (!h) return 1;
  UpdateWindow(h);
  if (argc > 9 && std::wstring(argv[9]) == L"min") ShowWindow(h, SW_MINIMIZE);
  std::printf("{\"ok\":true}\n");
  std::fflush(stdout);
  SetTimer(h, 1, static_cast<UINT>(_wtoi(argv[8])), nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == h) DestroyWindow(h);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

int wheel(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  keySpec mods;
  if (argc > 5 && !parseKeys(argv[5], mods)) return 2;
  SetCursorPos(_wtoi(argv[2]), _wtoi(argv[3]));
  Sleep(30);
  sendKeys(mods, false);
  if (!mods.vks.empty()) Sleep(60);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = MOUSEEVENTF_WHEEL;
  in.mi.mouseData = static_cast<DWORD>(_wtoi(argv[4]));
  SendInput(1, &in, sizeof in);
  Sleep(60);
  sendKeys(mods, true);
  std::printf("{\"ok\":true}\n");
  return 0;
}

// drag X1 Y1 X2 Y2: the left button pressed at the first point, moved in
// steps to the second and released there.
int drag(int argc, wchar_t** argv) {
  if (argc < 6) return 2;
  int x1 = _wtoi(argv[2]), y1 = _wtoi(argv[3]), x2 = _wtoi(argv[4]), y2 = _wtoi(argv[5]);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  auto to = [&](int x, int y, DWORD extra) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>(x * 65535LL / (sw - 1));
    in.mi.dy = static_cast<LONG>(y * 65535LL / (sh - 1));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | extra;
    SendInput(1, &in, sizeof in);
  };
  SetCursorPos(x1, y1);
  to(x1, y1, 0);
  Sleep(40);
  to(x1, y1, MOUSEEVENTF_LEFTDOWN);
  for (int i = 1; i <= 10; ++i) {
    Sleep(20);
    to(x1 + (x2 - x1) * i / 10, y1 + (y2 - y1) * i / 10, 0);
  }
  Sleep(40);
  to(x2, y2, MOUSEEVENTF_LEFTUP);
  Sleep(20);
  std::printf("{\"ok\":true}\n");
  return 0;
}

}  // namespace input


// --- a window for the satellite watcher ---------------------------------------
namespace satwin {

int shows = 0, hides = 0;

LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SHOWWINDOW) ++(w ? shows : hides);
  return DefWindowProcW(h, m, w, l);
}

void report(HWND h, const std::wstring& log) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf, "{\"ex\":%lu,\"owner\":%s,\"visible\":%s,\"shows\":%d,\"hides\":%d}\n",
                        static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_EXSTYLE)),
                        GetWindow(h, GW_OWNER) ? "true" : "false", IsWindowVisible(h) ? "true" : "false", shows,
                        hides);
  std::wstring tmp = log + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(f, buf, static_cast<DWORD>(n), &done, nullptr);
  CloseHandle(f);
  MoveFileExW(tmp.c_str(), log.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int run(int argc, wchar_t** argv) {
  if (argc < 8) return 2;
  std::wstring title = argv[2];
  for (auto& c : title)
    if (c == L'~') c = 0x2063;
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QmProbeSatWin";
  RegisterClassW(&wc);
  HWND owner = nullptr;
  if (_wtoi(argv[4]) == 1)
    owner = CreateWindowExW(0, wc.lpszClassName, L"dono", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                            wc.hInstance, nullptr);
  HWND h = CreateWindowExW(static_cast<DWORD>(_wtoi(argv[3])), wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                           40, 40, 300, 200, owner, nullptr, wc.hInstance, nullptr);
  if (!h) return 1;
  if (_wtoi(argv[5]) == 1) ShowWindow(h, SW_SHOWNOACTIVATE);
  shows = hides = 0;  // only what others do from here on
  std::wstring log = argv[6];
  report(h, log);
  SetTimer(h, 1, 50, nullptr);
  DWORD end = GetTickCount() + static_cast<DWORD>(_wtoi(argv[7]));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == h) {
      report(h, log);
      if (GetTickCount() > end) break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace satwin
namespace look {

std::wstring programOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return L"";
  wchar_t buf[1024];
  DWORD len = 1024;
  std::wstring name;
  if (QueryFullProcessImageNameW(p, 0, buf, &len)) {
    name.assign(buf, len);
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
  }
  CloseHandle(p);
  return name;
}

int at(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  POINT pt{_wtoi(argv[2]), _wtoi(argv[3])};
  HWND h = WindowFromPoint(pt);
  if (h) h = GetAncestor(h, GA_ROOT);
  std::printf("{\"found\":%s,\"class\":%s,\"title\":%s,\"program\":%s}\n", h ? "true" : "false",
              json(h ? className(h) : L"").c_str(), json(h ? text(h) : L"").c_str(),
              json(h ? programOf(h) : L"").c_str());
  return 0;
}

int pixel(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, _wtoi(argv[2]), _wtoi(argv[3]));
  ReleaseDC(nullptr, dc);
  std::printf("{\"r\":%d,\"g\":%d,\"b\":%d}\n", GetRValue(c), GetGValue(c), GetBValue(c));
  return 0;
}

}  // namespace look

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring cmd = argv[1];
  if (cmd == L"keys") return input::keys(argc, argv);
  if (cmd == L"click") return input::click(argc, argv);
  if (cmd == L"hold-hotkey") return input::holdHotkey(argc, argv);
  if (cmd == L"clickwin") return input::clickWin(argc, argv);
  if (cmd == L"move") return input::move(argc, argv);
  if (cmd == L"menu-keys") return input::menuKeys(argc, argv);
  if (cmd == L"time-to-file") return input::timeToFile(argc, argv);
  if (cmd == L"window" && argc > 2) {
    HWND h = FindWindowW(argv[2], nullptr);
    RECT r{};
    if (h) GetWindowRect(h, &r);
    std::printf("{\"found\":%s,\"visible\":%s,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"style\":%lu,\"title\":%s,"
                "\"exstyle\":%lu}\n",
                h ? "true" : "false", h && IsWindowVisible(h) ? "true" : "false", r.left, r.top, r.right - r.left,
                r.bottom - r.top, h ? static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_STYLE)) : 0ul,
                json(h ? text(h) : L"").c_str(), h ? static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_EXSTYLE)) : 0ul);
    return 0;
  }
  if (cmd == L"post-close" && argc > 2) {  // WM_CLOSE to the first window of the class, as the caption's X
    HWND h = FindWindowW(argv[2], nullptr);
    std::printf("%s\n", h && PostMessageW(h, WM_CLOSE, 0, 0) ? "posted" : "none");
    return 0;
  }
  if (cmd == L"end-session" && argc > 3) {
    // As Windows ends the session: the query, then the end with its answer
    // (wParam 1: the session ends, 0: cancelled), each sent and waited for;
    // "logoff" as a fourth argument marks a log-off (ENDSESSION_LOGOFF).
    HWND h = FindWindowW(argv[2], nullptr);
    if (!h) {
      std::printf("{\"found\":false}\n");
      return 0;
    }
    LPARAM why = argc > 4 && std::wstring(argv[4]) == L"logoff" ? ENDSESSION_LOGOFF : 0;
    LARGE_INTEGER freq, t0, t1, t2;
    QueryPerformanceFrequency(&freq);
    DWORD_PTR query = 0, end = 0;
    QueryPerformanceCounter(&t0);
    LRESULT sentQuery = SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, why, SMTO_NORMAL, 60000, &query);
    QueryPerformanceCounter(&t1);
    LRESULT sentEnd = SendMessageTimeoutW(h, WM_ENDSESSION, _wtoi(argv[3]) ? TRUE : FALSE, why, SMTO_NORMAL, 60000, &end);
    QueryPerformanceCounter(&t2);
    auto ms = [&](LARGE_INTEGER a, LARGE_INTEGER b) { return (b.QuadPart - a.QuadPart) * 1000.0 / freq.QuadPart; };
    std::printf("{\"found\":true,\"sent\":%s,\"query\":%lld,\"queryMs\":%.1f,\"endMs\":%.1f}\n",
                sentQuery && sentEnd ? "true" : "false", static_cast<long long>(query), ms(t0, t1), ms(t1, t2));
    std::fflush(stdout);
    return 0;
  }
  if (cmd == L"dialogs" || cmd == L"close-dialogs") {
    for (HWND d : dialogs()) {
      std::wstring body;
      for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (className(c) == L"Static" && !text(c).empty()) body += text(c);
      if (cmd == L"dialogs")
        std::printf("{\"title\":%s,\"text\":%s}\n", json(text(d)).c_str(), json(body).c_str());
      else
        PostMessageW(d, WM_COMMAND, IDOK, 0);
    }
    std::fflush(stdout);
    return 0;
  }
  if (cmd == L"clipboard") return printClipboard();
  if (cmd == L"satwin") return satwin::run(argc, argv);
  if (cmd == L"at") return look::at(argc, argv);
  if (cmd == L"pixel") return look::pixel(argc, argv);
  if (cmd == L"wheel") return input::wheel(argc, argv);
  if (cmd == L"idle" && argc > 2) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (cmd == L"drag") return input::drag(argc, argv);
  if (cmd == L"windows" && argc > 2) {  // every top-level window of the class, one JSON line each
    std::pair<std::wstring, std::vector<HWND>> want{argv[2], {}};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          auto* w = reinterpret_cast<std::pair<std::wstring, std::vector<HWND>>*>(l);
          if (className(h) == w->first) w->second.push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&want));
    for (HWND h : want.second) {
      RECT r{};
      GetWindowRect(h, &r);
      BYTE alpha = 0;
      DWORD flags = 0;
      GetLayeredWindowAttributes(h, nullptr, &alpha, &flags);
      std::printf("{\"visible\":%s,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"exstyle\":%lu,\"alpha\":%d}\n",
                  IsWindowVisible(h) ? "true" : "false", r.left, r.top, r.right - r.left, r.bottom - r.top,
                  static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_EXSTYLE)), (flags & LWA_ALPHA) ? alpha : -1);
    }
    std::fflush(stdout);
    return 0;
  }
  return 2;
}
