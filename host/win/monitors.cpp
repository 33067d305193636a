// The monitor list from Windows: every display monitor with its rectangle,
// work area, primary flag, device name and effective scale.
#include "host/win/monitors.h"

#include "common/utf.h"
#include "common/win/win32.h"

namespace qm {

namespace {

// MONITORINFOEXW as Windows declares it (104 bytes).
struct monitorInfoEx {
  DWORD Size;
  RECT Monitor;
  RECT Work;
  DWORD Flags;  // bit 0: primary
  WCHAR Device[32];
};
static_assert(sizeof(monitorInfoEx) == 104, "MONITORINFOEXW is 104 bytes");

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

MonRect toRect(const RECT& r) { return MonRect{r.left, r.top, r.right, r.bottom}; }

BOOL CALLBACK monEnum(HMONITOR h, HDC, LPRECT, LPARAM param) {
  auto& list = *reinterpret_cast<std::vector<monInfo>*>(param);
  monitorInfoEx mi{};
  mi.Size = sizeof mi;
  if (!GetMonitorInfoW(h, reinterpret_cast<MONITORINFO*>(&mi))) return TRUE;
  monInfo m;
  m.h = reinterpret_cast<std::uintptr_t>(h);
  m.Mon = toRect(mi.Monitor);
  m.Work = toRect(mi.Work);
  m.Primary = (mi.Flags & 1) != 0;
  size_t n = 0;
  while (n < 32 && mi.Device[n]) ++n;
  m.Name = narrow(std::wstring_view(mi.Device, n));
  static const auto getDpi = probe<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT dx = 0, dy = 0;
  if (getDpi && SUCCEEDED(getDpi(h, 0 /* effective DPI */, &dx, &dy)) && dx != 0) m.Scale = dx / 96.0;
  list.push_back(std::move(m));
  return TRUE;
}

}  // namespace

std::vector<monInfo> enumMonitors() {
  std::vector<monInfo> list;
  EnumDisplayMonitors(nullptr, nullptr, monEnum, reinterpret_cast<LPARAM>(&list));
  sortMonitors(list);
  return list;
}

std::optional<ReminderRect> reminderRect(const std::string& address, int width, int height) {
  return reminderPlacement(monitors(), address, width, height);
}

}  // namespace qm
