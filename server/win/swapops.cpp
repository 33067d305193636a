// The swap's steps on Windows. A running executable cannot be replaced or
// deleted but can be renamed away; every rename is written through, so the
// two renames of the swap reach the disk in their order.
#include <windows.h>
#include <shellapi.h>

#include "common/fs.h"
#include "common/process.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "server/update.h"

namespace qm {

namespace {

Status lastError() { return fail(win32ErrorText(GetLastError())); }

std::vector<std::string> ownArgs() {
  int n = 0;
  std::vector<std::string> out;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace

SwapOps systemSwapOps() {
  SwapOps ops;
  ops.remove = [](const std::string& p) { return fs::remove(p); };
  ops.read = [](const std::string& p) { return fs::readFile(p); };
  ops.rename = [](const std::string& from, const std::string& to) -> Status {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return lastError();
    return {};
  };
  ops.copy = [](const std::string& from, const std::string& to) -> Status {
    if (!CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) return lastError();
    return {};
  };
  ops.start = [](const std::string& exe, const std::vector<std::string>& args, const std::string& dir) -> Status {
    std::wstring app = wide(exe);
    std::wstring cmd = wide(commandLine(exe, args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The full path as the application name (never searched for); no handle
    // of ours is inherited.
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, wide(dir).c_str(), &si, &pi))
      return lastError();
    AutoHandle process(pi.hProcess), thread(pi.hThread);
    return {};
  };
  ops.args = ownArgs();
  return ops;
}

}  // namespace qm
