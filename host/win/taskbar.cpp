/*
 * Writes taskbar identities into windows' property stores and groups extra windows with the main
 * one. watchSatellites runs a scan every 1.2 seconds: satelliteScan collects the visible windows
 * with a satellite title, the book picks those to handle, and fixSatellite gives them the main ID
 * and the app-window style. setIdentity records Memotab windows in a set guarded by memotabMu,
 * which the watcher consults in order to leave them alone.
 */
#include "host/win/taskbar.h"

#include <shobjidl.h>

#include <mutex>
#include <set>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/utf.h"
#include "common/win/toplevel.h"
#include "common/win/win32.h"

namespace qm {

namespace {

// The AppUserModel property set.
const GUID kAppUserModel = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
constexpr unsigned kIdProp = 5;
constexpr DWORD kScanEvery = 1200;

using GetStoreFn = HRESULT(WINAPI*)(HWND, REFIID, void**);
GetStoreFn storeFn() {
  static GetStoreFn f = probe<GetStoreFn>(L"shell32.dll", "SHGetPropertyStoreForWindow");
  return f;
}

// The variant borrows w's buffer, so it is not passed to PropVariantClear, which would try to free
// it.
HRESULT setText(IPropertyStore* s, unsigned id, const std::string& text) {
  PROPERTYKEY key{kAppUserModel, id};
  std::wstring w = wide(text);
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = w.data();  // the store keeps its own copy
  return s->SetValue(key, v);
}

// The window's property store, or null.
IPropertyStore* storeOf(HWND hwnd) {
  GetStoreFn f = storeFn();
  if (!f) return nullptr;
  IPropertyStore* s = nullptr;
  if (FAILED(f(hwnd, IID_IPropertyStore, reinterpret_cast<void**>(&s)))) return nullptr;
  return s;
}

// Windows that carry the Memotab identity: added by the main thread, read and
// pruned by the watcher.
std::mutex memotabMu;
std::set<HWND>& memotabWindows() {
  // Never deleted, so the watcher can still use the set while static objects are destroyed at
  // exit.
  static auto* s = new std::set<HWND>;
  return *s;
}
bool isMemotab(HWND h) {
  std::lock_guard l(memotabMu);
  return memotabWindows().count(h) > 0;
}

void setIdentity(HWND hwnd, bool memotab) {
  std::string exe = identityExe(app().programDir, exePath(), [](const std::string& p) { return fs::exists(p); });
  // Recorded before the store is opened, so a scan in between already skips the window, and it
  // stays recorded even when there is no store.
  if (memotab) {
    std::lock_guard l(memotabMu);
    memotabWindows().insert(hwnd);
  }
  IPropertyStore* s = storeOf(hwnd);
  if (!s) return;
  writeIdentity(s, identityProps(exe, memotab));
  s->Release();
}

// Main thread only; lives for the rest of the run once made.
ITaskbarList* taskbarList = nullptr;

BOOL CALLBACK satEnum(HWND hwnd, LPARAM param) {
  if (IsWindowVisible(hwnd) && isSatellite(windowTitle(hwnd)))
    reinterpret_cast<std::vector<std::uintptr_t>*>(param)->push_back(reinterpret_cast<std::uintptr_t>(hwnd));
  return TRUE;
}

}  // namespace

// A property that fails does not stop the later ones, and the commit runs regardless.
void writeIdentity(IPropertyStore* store, const std::vector<identityProp>& props) {
  for (const auto& p : props) (void)setText(store, p.id, p.text);
  (void)store->Commit();
}

void setMainIdentity(HWND hwnd) { setIdentity(hwnd, false); }

void setMemotabIdentity(HWND hwnd) { setIdentity(hwnd, true); }

bool setWindowAppID(HWND hwnd, const std::string& id) {
  IPropertyStore* s = storeOf(hwnd);
  if (!s) return false;
  bool ok = SUCCEEDED(setText(s, kIdProp, id));
  if (ok) (void)s->Commit();
  s->Release();
  return ok;
}

void ensureTaskbarButton(HWND hwnd) {
  if (!hwnd) return;
  auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  // Written only when appWindowStyle changes something.
  if (appWindowStyle(ex) != ex) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, appWindowStyle(ex));
  if (!taskbarList) {
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                reinterpret_cast<void**>(&taskbarList))))
      return;  // the next call tries again
    (void)taskbarList->HrInit();
  }
  taskbarList->AddTab(hwnd);
}

void fixSatellite(HWND hwnd) {
  if (isMemotab(hwnd)) return;
  auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  HWND owner = GetWindow(hwnd, GW_OWNER);
  // The ID is set even when the style needs no change and the function ends at the next line.
  setWindowAppID(hwnd, std::string(kMainAppID));
  if (!needsRestyle(ex, owner != nullptr)) return;
  // Hidden while it changes, so that the taskbar takes up the new style.
  ShowWindow(hwnd, SW_HIDE);
  // Windows gives an owned window no taskbar button by default, so the owner is removed as well.
  if (owner) SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, 0);
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, appWindowStyle(ex));
  ShowWindow(hwnd, SW_SHOW);
}

void satelliteScan(SatelliteBook& book) {
  std::vector<std::uintptr_t> found;
  EnumWindows(satEnum, reinterpret_cast<LPARAM>(&found));
  for (auto w : book.step(found)) {
    HWND h = reinterpret_cast<HWND>(w);
    fixSatellite(h);
    logln("barra de tarefas: janela extra agrupada", windowTitle(h));
  }
  // Locked only after the loop: fixSatellite takes the same mutex through isMemotab, and a
  // std::mutex must not be locked twice by one thread.
  std::lock_guard l(memotabMu);
  // Windows can reuse the handle of a destroyed window, and a stale entry would then exempt an
  // unrelated one.
  std::erase_if(memotabWindows(), [](HWND h) { return !IsWindow(h); });
}

void watchSatellites() {
  // Window property stores from this task: a multithreaded apartment of its own.
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Kept across scans, so that windows already grouped are not hidden and shown again each time.
  SatelliteBook book;
  for (;;) {
    Sleep(kScanEvery);
    satelliteScan(book);
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace qm
