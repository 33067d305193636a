// A child for the process tests, under Windows. Modes:
//   args A...   each argument, as the command-line reader gives it back, as
//               "<length>:<UTF-8 bytes>" on a line of stdout
//   echo        stdin to stdout until its end
//   countin     the number of bytes on stdin, once it ends
//   exit N      ends with code N
//   stderr N    N bytes to stderr, then ends with 3
//   hang        waits for ever
//   cwd         the current folder
//   report H... how it was started: priority class, console, job,
//               the kinds of its standard handles, and
//               for each handle value H whether it is valid here
//   grandchild  starts "hang" holding its stderr, prints that one's pid,
//               writes "x" to stderr and ends with 5
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void put(HANDLE h, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &n, nullptr) || n == 0) ExitProcess(90);
    done += n;
  }
}
void out(const std::string& s) { put(GetStdHandle(STD_OUTPUT_HANDLE), s); }

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 64;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) {
      std::string a = utf8(argv[i]);
      out(std::to_string(a.size()) + ":" + a + "\n");
    }
    return 0;
  }
  if (mode == L"echo" || mode == L"countin") {
    static char buf[65536];
    unsigned long long total = 0;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      total += n;
      if (mode == L"echo") out(std::string(buf, n));
    }
    if (mode == L"countin") out(std::to_string(total) + "\n");
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"stderr" && argc > 2) {
    std::string s;
    for (long i = 0, n = _wtol(argv[2]); i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    put(GetStdHandle(STD_ERROR_HANDLE), s);
    return 3;
  }
  if (mode == L"hang") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t buf[4096];
    DWORD n = GetCurrentDirectoryW(4096, buf);
    out(utf8(std::wstring(buf, n)) + "\n");
    return 0;
  }
  if (mode == L"report") {
    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    std::string r = "priority=" + std::to_string(GetPriorityClass(GetCurrentProcess())) + "\n";
    r += "console=" + std::to_string(GetConsoleWindow() != nullptr) + "\n";
    r += "job=" + std::to_string(inJob ? 1 : 0) + "\n";
    r += "types=";
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
      r += std::to_string(GetFileType(GetStdHandle(which))) + (which == STD_ERROR_HANDLE ? "\n" : ",");
    for (int i = 2; i < argc; ++i) {
      DWORD flags = 0;
      HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoull(argv[i], nullptr, 16)));
      r += "handle " + utf8(argv[i]) + "=" + std::to_string(GetHandleInformation(h, &flags) ? 1 : 0) + "\n";
    }
    out(r);
    return 0;
  }
  if (mode == L"grandchild") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" hang";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
      return 93;
    out(std::to_string(pi.dwProcessId) + "\n");
    put(GetStdHandle(STD_ERROR_HANDLE), "x");
    return 5;
  }
  return 64;
}
