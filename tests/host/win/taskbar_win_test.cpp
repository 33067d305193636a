// Taskbar identities and satellite grouping on real windows (Wine stubs the
// property store and the taskbar list: only the calls and the styles show).
#include <windows.h>
#include <propsys.h>

#include <gtest/gtest.h>

#include <map>

#include "common/log.h"
#include "common/utf.h"
#include "host/win/taskbar.h"

namespace qm {
namespace {

// A property store that records what is written into it.
struct RecordingStore : IPropertyStore {
  // One text per write, in order of arrival, with "commit" in the same list so that its place can
  // be checked too.
  std::vector<std::string> calls;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // No reference is taken: the store lives on the test's stack, and AddRef and Release return a
    // fixed 1 without freeing anything.
    if (riid == IID_IUnknown || riid == IID_IPropertyStore) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Reading is refused, since the test only looks at what is written.
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT v) override {
    const GUID fmt = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
    // A key from another property set gets a prefix, so a matching number alone does not pass the
    // comparison.
    std::string what = key.fmtid == fmt ? "" : "other set ";
    // Number 4 with the string "memotab" becomes "4 memotab"; a value that is not a wide string is
    // recorded by its type number, so a VT_BOOL gives "vt11".
    what += std::to_string(key.pid) + " " + (v.vt == VT_LPWSTR ? narrow(v.pwszVal) : "vt" + std::to_string(v.vt));
    calls.push_back(what);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    calls.push_back("commit");
    return S_OK;
  }
};

TEST(Identity, WrittenInOrderThenCommitted) {
  RecordingStore s;
  writeIdentity(&s, identityProps("C:\\C\\Quillmark.exe", true));
  // Comparing the whole list checks values, order and count at once: a missing, extra or late
  // write fails.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"2 \"C:\\C\\Quillmark.exe\" --memotab", "4 memotab",
                                                "3 C:\\C\\Quillmark.exe,-2", "5 Larkspire.Memotab", "commit"}));
}

// Counts WM_SHOWWINDOW per window. It is global because a window procedure has no fixture to
// reach.
std::map<HWND, int> showMessages;

LRESULT CALLBACK countingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SHOWWINDOW) ++showMessages[h];
  return DefWindowProcW(h, m, w, l);
}

class Satellites : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASSW wc{};
    wc.lpfnWndProc = countingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QmSatTest";
    // The class stays registered between tests, so a later registration fails; the result is
    // ignored because the existing class is the same.
    RegisterClassW(&wc);
    owner = make("dono", 0, nullptr, false);
    // The hook holds this fixture's address, so TearDown removes it before the fixture goes. The
    // line feed is kept, which is why lines are compared by their beginning.
    logSetHook([this](const std::string& l) { logged.push_back(l.substr(9)); });
  }
  void TearDown() override {
    logSetHook(nullptr);
    // The owner was made first, and destroying it also destroys the windows it still owns; their
    // own calls then simply fail.
    for (HWND h : made) DestroyWindow(h);
    CoUninitialize();
  }
  HWND make(const std::string& title, DWORD ex, HWND own, bool visible) {
    HWND h = CreateWindowExW(ex, L"QmSatTest", wide(title).c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, own,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    // Showing the window sends WM_SHOWWINDOW, so tests clear the counts after making their
    // windows.
    if (visible) ShowWindow(h, SW_SHOWNOACTIVATE);
    made.push_back(h);
    return h;
  }
  static std::uint32_t ex(HWND h) { return static_cast<std::uint32_t>(GetWindowLongPtrW(h, GWL_EXSTYLE)); }

  HWND owner = nullptr;
  std::vector<HWND> made;
  std::vector<std::string> logged;
};

// Two of these at the very end of a title mark a window for grouping. One alone, or two followed
// by a space, does not.
const std::string kSep = "\xE2\x81\xA3";

TEST_F(Satellites, GroupsMarkedWindowsOnceAndLeavesTheRestAlone) {
  // The one window expected to be regrouped. Those below each differ from it: one mark, a trailing
  // space, never shown, the Memotab identity, or already an unowned app window.
  HWND sat = make("Edge app" + kSep + kSep, WS_EX_TOOLWINDOW, owner, true);
  HWND one = make("um" + kSep, WS_EX_TOOLWINDOW, owner, true);
  HWND blank = make("branco" + kSep + kSep + " ", WS_EX_TOOLWINDOW, owner, true);
  HWND hidden = make("oculta" + kSep + kSep, WS_EX_TOOLWINDOW, owner, false);
  HWND memo = make("memotab" + kSep + kSep, WS_EX_TOOLWINDOW, owner, true);
  setMemotabIdentity(memo);
  HWND app = make("app" + kSep + kSep, WS_EX_APPWINDOW, nullptr, true);
  // Taken after setMemotabIdentity, so that only changes made by the scan count as differences.
  const std::map<HWND, std::uint32_t> before = {{one, ex(one)}, {blank, ex(blank)}, {hidden, ex(hidden)},
                                                {memo, ex(memo)}, {app, ex(app)}};
  showMessages.clear();

  SatelliteBook book;
  satelliteScan(book);
  // The tool style has to go as well as the app style arrive, so both bits are compared.
  EXPECT_EQ(ex(sat) & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), static_cast<std::uint32_t>(WS_EX_APPWINDOW));
  EXPECT_EQ(GetWindow(sat, GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindowVisible(sat));
  EXPECT_EQ(showMessages[sat], 2);  // hidden and shown again
  for (auto [h, style] : before) {
    EXPECT_EQ(ex(h), style);
    EXPECT_EQ(showMessages[h], 0);
  }
  EXPECT_EQ(GetWindow(one, GW_OWNER), owner);
  EXPECT_EQ(GetWindow(memo, GW_OWNER), owner);
  int groupedLines = 0;
  for (const auto& l : logged) groupedLines += l.starts_with("barra de tarefas: janela extra agrupada");
  // The app window gets only its ID: it is logged too, but not hidden and shown.
  EXPECT_EQ(groupedLines, 3);  // sat, app and the Memotab window (which is left as it is)

  // Once only.
  showMessages.clear();
  logged.clear();
  // The same book is passed again, and it carries what the first scan dealt with. With counts and
  // lines cleared, activity here would mean a window was handled twice.
  satelliteScan(book);
  EXPECT_EQ(showMessages[sat], 0);
  EXPECT_TRUE(logged.empty());
}

TEST_F(Satellites, NotepadGetsAnAppWindowStyle) {
  // No owner and no mark in the title: this call changes the style without the conditions the scan
  // applies.
  HWND pad = make("bloco", WS_EX_TOOLWINDOW, nullptr, true);
  ensureTaskbarButton(pad);
  EXPECT_EQ(ex(pad) & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), static_cast<std::uint32_t>(WS_EX_APPWINDOW));
  ensureTaskbarButton(nullptr);  // nothing
  // Wine 8 answers the window's property store with S_OK for every write.
  EXPECT_TRUE(setWindowAppID(pad, "Larkspire.Quillmark"));
}

}  // namespace
}  // namespace qm
