/*
 * Shows the folder dialog on a new thread while the calling thread waits on a future for the path.
 * The new thread can choose the COM apartment the dialog needs, whatever the caller's thread
 * already uses.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <future>
#include <thread>

#include "capture/desk/pickfolder.h"
#include "common/appstate.h"
#include "common/log.h"
#include "common/thread.h"
#include "common/utf.h"

namespace qm {

namespace {

std::string runDialog(const std::wstring& title) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW bi{};
  bi.hwndOwner = reinterpret_cast<HWND>(app().mainWnd.load());
  bi.pszDisplayName = display;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  std::string out;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi)) {
    wchar_t path[1024] = {};
    // When the item has no file-system path, out stays empty, the same answer as for a cancel.
    if (SHGetPathFromIDListEx(item, path, 1024, 0)) out = narrow(path);
    CoTaskMemFree(item);
  }
  // Only a successful CoInitializeEx may be balanced, and S_FALSE counts as success too.
  if (SUCCEEDED(init)) CoUninitialize();
  return out;
}

}  // namespace

std::string pickFolder(const std::string& title) {
  std::promise<std::string> result;
  auto answer = result.get_future();
  std::wstring w = wide(title);
  startDetached([&result, w] {
    try {
      result.set_value(runDialog(w));
    } catch (const std::exception& e) {
      logln("pasta do PC:", e.what());
      // The caller is blocked in get(), so a failure must set a value too or the wait would not
      // end.
      result.set_value("");
    }
  });
  return answer.get();
}

}  // namespace qm
