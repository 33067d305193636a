// Test launcher: sets environment variables, starts a program and waits for
// it, ending with its exit code. Wine derives some variables (ProgramFiles,
// LOCALAPPDATA) from its registry, so the tests set them here.
//   runwith NAME=VALUE... -- program args...
// "NAME=" with nothing after it removes the variable.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {
std::wstring quote(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t bs = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++bs;
      continue;
    }
    out.append(c == L'"' ? bs * 2 + 1 : bs, L'\\');
    bs = 0;
    out.push_back(c);
  }
  out.append(bs * 2, L'\\');
  return out + L"\"";
}
}  // namespace

int wmain() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring kv = argv[i];
    size_t eq = kv.find(L'=', 1);  // names may start with '=' on Windows; ours never do
    if (eq == std::wstring::npos) continue;
    std::wstring value = kv.substr(eq + 1);
    SetEnvironmentVariableW(kv.substr(0, eq).c_str(), value.empty() ? nullptr : value.c_str());
  }
  if (++i >= argc) return 120;
  std::wstring exe = argv[i];
  std::wstring cmd = quote(exe);
  for (int k = i + 1; k < argc; ++k) cmd += L" " + quote(argv[k]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 121;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 122;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
