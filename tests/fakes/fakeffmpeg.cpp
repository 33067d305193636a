// A stand-in for ffmpeg under Wine, for what the real one cannot show: it
// behaves as "ffmpeg.cfg" beside it says, the same lines as
// tests/fakes/fakeffmpeg.sh:
//   probe <encoder> exit <n> | hang        a probe with "-c:v <encoder>" (default: exit 1)
//   rec ok | small | big | ignoreq | die   a recording (gdigrab) into its last argument
// Each call appends its arguments to "calls.log", its current folder to
// "cwd.log", and to "flags.log" one line: its priority class, whether it has
// a console, the kinds of its three standard handles, and whether it runs in
// a job that kills on close.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring here;

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void append(const wchar_t* name, const std::string& line) {
  HANDLE f = CreateFileW((here + name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::string l = line + "\n";
  DWORD n;
  WriteFile(f, l.data(), static_cast<DWORD>(l.size()), &n, nullptr);
  CloseHandle(f);
}

std::string readAll(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[4096];
  DWORD n;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(f);
  return out;
}

const char* kind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_CHAR: return "char";
    default: return "other";
  }
}

// Whether it runs in a job (the kill-on-close limit itself is the process
// layer's, tested there: Wine does not answer a query of the job by a null handle).
bool inJob() {
  BOOL in = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &in) && in;
}

// The action of the first line of cfg that starts with key.
std::string action(const std::string& cfg, const std::string& key) {
  size_t pos = 0;
  while (pos < cfg.size()) {
    size_t nl = cfg.find('\n', pos);
    if (nl == std::string::npos) nl = cfg.size();
    std::string line = cfg.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
    pos = nl + 1;
  }
  return "exit 1";
}

bool writeVideo(const std::wstring& path, size_t bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::vector<char> zero(64 * 1024, 0);
  while (bytes > 0) {
    DWORD n = static_cast<DWORD>(bytes < zero.size() ? bytes : zero.size());
    DWORD put;
    if (!WriteFile(f, zero.data(), n, &put, nullptr)) break;
    bytes -= put;
  }
  CloseHandle(f);
  return true;
}

// Reads stdin until "q" or its end.
void waitForQ() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD n;
  while (ReadFile(in, &c, 1, &n, nullptr) && n == 1)
    if (c == 'q') return;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  here.assign(self, len);
  here.resize(here.find_last_of(L"\\/") + 1);

  std::string line, enc;
  bool grab = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = utf8(argv[i]);
    if (i > 1) line += ' ';
    line += a;
    if (a == "gdigrab") grab = true;
    if (i > 1 && utf8(argv[i - 1]) == "-c:v") enc = a;
  }
  append(L"calls.log", line);
  wchar_t cwd[MAX_PATH];
  DWORD cn = GetCurrentDirectoryW(MAX_PATH, cwd);
  append(L"cwd.log", utf8(std::wstring(cwd, cn)));
  std::string flags = "prio=" + std::to_string(GetPriorityClass(GetCurrentProcess())) +
                      " console=" + (GetConsoleWindow() ? "1" : "0") + " in=" + kind(STD_INPUT_HANDLE) +
                      " out=" + kind(STD_OUTPUT_HANDLE) + " err=" + kind(STD_ERROR_HANDLE) +
                      " job=" + (inJob() ? "1" : "0");
  append(L"flags.log", flags);

  std::string cfg = readAll(here + L"ffmpeg.cfg");
  std::string act = grab ? action(cfg, "rec ") : action(cfg, "probe " + enc + " ");
  std::wstring out = argc > 1 ? argv[argc - 1] : L"";
  if (act.rfind("exit ", 0) == 0) return std::atoi(act.c_str() + 5);
  if (act == "hang") {
    Sleep(600000);
    return 0;
  }
  if (act == "ok" || act == "small") {
    writeVideo(out, act == "ok" ? 4096 : 100);
    waitForQ();
    return 0;
  }
  if (act == "big" || act == "ignoreq") {
    writeVideo(out, act == "big" ? 22020096 : 4096);
    Sleep(600000);
    return 0;
  }
  if (act == "die") {
    const char msg[] = "  gdigrab: a saída não abriu  \n";
    DWORD n;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg, sizeof msg - 1, &n, nullptr);
    return 1;
  }
  return 2;
}
