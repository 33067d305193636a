// Test probe: reads window state and message boxes for the end-to-end tests.
//   probe window CLASS        -> {"found":..,"visible":..,"x":..,"y":..,"w":..,"h":..,"style":..}
//   probe dialogs             -> one JSON line per visible message box: {"title":..,"text":..}
//   probe close-dialogs       -> answers every visible message box with OK
//   probe post-close CLASS    -> posts WM_CLOSE to the first window of the class ("posted" or "none")
#include <windows.h>

#include <cstdio>
#include <string>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring cmd = argv[1];
  if (cmd == L"window" && argc > 2) {
    HWND h = FindWindowW(argv[2], nullptr);
    RECT r{};
    if (h) GetWindowRect(h, &r);
    std::printf("{\"found\":%s,\"visible\":%s,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"style\":%lu,\"title\":%s}\n",
                h ? "true" : "false", h && IsWindowVisible(h) ? "true" : "false", r.left, r.top, r.right - r.left,
                r.bottom - r.top, h ? static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_STYLE)) : 0ul,
                json(h ? text(h) : L"").c_str());
    return 0;
  }
  if (cmd == L"post-close" && argc > 2) {  // WM_CLOSE to the first window of the class, as the caption's X
    HWND h = FindWindowW(argv[2], nullptr);
    std::printf("%s\n", h && PostMessageW(h, WM_CLOSE, 0, 0) ? "posted" : "none");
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
  return 2;
}
