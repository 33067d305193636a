#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <thread>

#include "common/process.h"
#include "common/thread.h"
#include "common/utf.h"
#include "common/win/handle.h"
#include "server/launcher.h"

namespace qm {

namespace {

class WinLauncher final : public Launcher {
 public:
  void shellOpen(const std::string& target) override {
    ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  Status start(const std::string& exe, const std::vector<std::string>& args) override {
    std::wstring cmd = wide(commandLine(exe, args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return fail(win32ErrorText(GetLastError()));
    AutoHandle process(pi.hProcess), thread(pi.hThread);
    return {};
  }
  Status selectInFolder(const std::string& path) override {
    // The shell call wants a single-threaded apartment and may take a while
    // to bring Explorer up: a thread of its own, not waited for.
    std::wstring w = wide(path);
    startDetached([w] {
      HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      PIDLIST_ABSOLUTE item = nullptr;
      if (SUCCEEDED(SHParseDisplayName(w.c_str(), nullptr, &item, 0, nullptr)) && item) {
        SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        CoTaskMemFree(item);
      } else if (size_t cut = w.find_last_of(L"\\/"); cut != std::wstring::npos && cut > 0) {
        // Nothing by that name (yet): its folder, with nothing selected.
        std::wstring folder = w.substr(0, cut);
        DWORD attr = GetFileAttributesW(folder.c_str());
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
          ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      }
      if (SUCCEEDED(init)) CoUninitialize();
    });
    return {};
  }
};

}  // namespace

Launcher& systemLauncher() {
  static WinLauncher l;
  return l;
}

}  // namespace qm
