// Test probe: reads window state and message boxes for the end-to-end tests.
//   probe window CLASS        -> {"found":..,"visible":..,"x":..,"y":..,"w":..,"h":..,"style":..}
//   probe dialogs             -> one JSON line per visible message box: {"title":..,"text":..}
//   probe close-dialogs       -> answers every visible message box with OK
//   probe post-close CLASS    -> posts WM_CLOSE to the first window of the class ("posted" or "none")
//   probe clipboard           -> {"text":..,"dib":[w,h,bits,b,g,r of the top-left pixel] or null,
//                                 "files":[..],"effect":n or null}
#include <windows.h>
#include <shellapi.h>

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
  if (cmd == L"clipboard") return printClipboard();
  return 2;
}
