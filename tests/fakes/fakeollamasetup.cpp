// Stand-in for the AI runtime's installer: appends its command line, show
// state and console to %LOCALAPPDATA%\ollamasetup.log (one JSON line), then
// installs the file named by QM_FAKE_OLLAMA as
// %LOCALAPPDATA%\Programs\Ollama\ollama.exe. Exit code: QM_FAKE_SETUP_EXIT
// (default 0).
#include <windows.h>

#include <string>

namespace {
// The call returns 0 for an unset variable and the needed size when the buffer is too small; both
// give an empty string, as does a variable set to nothing.
std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}
std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
// Backslashes must be escaped for paths to stay valid JSON: C:\a is written as "C:\\a".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring local = env(L"LOCALAPPDATA");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  std::string line = "{\"argv\":[";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + quoted(utf8(argv[i]));
  line += "],\"show\":" + std::to_string((si.dwFlags & STARTF_USESHOWWINDOW) ? int(si.wShowWindow) : -1);
  line += std::string(",\"console\":") + (GetConsoleWindow() ? "true" : "false") + "}\n";
  // Opened without sharing: if another handle has the log open, this fails, the line is skipped
  // and the installation goes on.
  HANDLE f = CreateFileW((local + L"\\ollamasetup.log").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD done = 0;
    WriteFile(f, line.data(), DWORD(line.size()), &done, nullptr);
    CloseHandle(f);
  }
  // CreateDirectoryW makes one level at a time, so the parent comes first. A folder that already
  // exists only makes the call fail, which is ignored.
  std::wstring dir = local + L"\\Programs";
  CreateDirectoryW(dir.c_str(), nullptr);
  dir += L"\\Ollama";
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring src = env(L"QM_FAKE_OLLAMA");
  // FALSE lets the copy replace an ollama.exe already there.
  if (!src.empty()) CopyFileW(src.c_str(), (dir + L"\\ollama.exe").c_str(), FALSE);
  std::wstring code = env(L"QM_FAKE_SETUP_EXIT");
  // The code does not depend on the copy, so a test can have a setup that reports failure after
  // placing the file.
  return code.empty() ? 0 : _wtoi(code.c_str());
}
