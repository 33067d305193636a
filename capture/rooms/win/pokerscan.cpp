// The poker-room detection's view of Windows: the Toolhelp process list, the
// visible top-level windows and their processes' executable names.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>

#include "capture/print/grabcore.h"
#include "capture/rooms/pokerrooms.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "common/win/toplevel.h"

namespace qm {

namespace {

std::optional<std::vector<std::string>> snapshotNames() {
  AutoHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return std::nullopt;
  std::vector<std::string> names;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
    names.push_back(narrow(e.szExeFile));
  return names;
}

std::string exeNameOf(std::uint32_t pid) {
  // The limited right is granted for many processes that refuse full query access, such as
  // elevated ones.
  AutoHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!proc) return "";
  wchar_t buf[1024];
  // Goes in as the buffer's capacity and comes back as the path's length without the terminator. A
  // path that doesn't fit makes the call fail and gives "".
  DWORD len = 1024;
  if (!QueryFullProcessImageNameW(proc.get(), 0, buf, &len)) return "";
  std::wstring_view path(buf, len);
  if (auto slash = path.find_last_of(L"\\/"); slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
  return lowerName(narrow(path));
}

// Carries the callback through EnumWindows' single LPARAM. It can live on the caller's stack
// because EnumWindows returns only after the last window.
struct enumCtx {
  const std::function<void(const roomWindow&)>* each;
};

BOOL CALLBACK rtaEnum(HWND h, LPARAM param) {
  // TRUE goes on to the next window; FALSE would end the enumeration.
  if (!IsWindowVisible(h)) return TRUE;
  auto* ctx = reinterpret_cast<enumCtx*>(param);
  roomWindow w;
  w.title = windowTitle(h);
  w.iconic = IsIconic(h) != FALSE;
  RECT r{};
  // On failure the size stays 0 x 0, which only a minimized window survives in roomShapeOK.
  if (GetWindowRect(h, &r)) w.w = r.right - r.left, w.h = r.bottom - r.top;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  w.pid = pid;
  (*ctx->each)(w);
  return TRUE;
}

}  // namespace

pokerSys systemPokerSys() {
  pokerSys s;
  s.processes = snapshotNames;
  s.windows = [](const std::function<void(const roomWindow&)>& each) {
    enumCtx ctx{&each};
    EnumWindows(rtaEnum, reinterpret_cast<LPARAM>(&ctx));
  };
  s.procName = exeNameOf;
  s.nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  s.enumLock = &enumMu;
  return s;
}

}  // namespace qm
