// A stand-in for Edge or Chrome: records its command line next to itself
// ("<exe>.args", one UTF-8 argument per line, appended per start) and stays
// up until "<exe>.leave" appears, so the program's watcher waits on it as on
// a real browser. With "<exe>.handoff" present it leaves at once, like a
// browser that handed the page to an already running browser process.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring base = self;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string record = "--- " + std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) record += utf8(argv[i]) + "\n";
  HANDLE f = CreateFileW((base + L".args").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD done;
    WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &done, nullptr);
    CloseHandle(f);
  }
  if (exists(base + L".handoff")) return 0;
  while (!exists(base + L".leave")) Sleep(100);
  return 0;
}
