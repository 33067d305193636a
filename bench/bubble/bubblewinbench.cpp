// The bubble's whole paint under Wine (compose, DIB, UpdateLayeredWindow)
// at W 206 and W 432 with the fan open, a button hovered and its label; and
// the system's poker-room scan: uncached scans, a cached answer, and how
// many scans 10 s of polling every 250 ms costs. Prints figures only.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/bubble/win/bubble.h"
#include "capture/print/printconfig.h"
#include "capture/rooms/pokerrooms.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/monitors.h"

namespace {

using Clock = std::chrono::steady_clock;

BOOL CALLBACK addMonitor(HMONITOR m, HDC, LPRECT, LPARAM p) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(m, &mi);
  qm::monInfo info;
  info.Mon = {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
  info.Work = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
  info.Primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
  reinterpret_cast<std::vector<qm::monInfo>*>(p)->push_back(info);
  return TRUE;
}
std::vector<qm::monInfo> monitorList() {
  std::vector<qm::monInfo> list;
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

template <class F>
void timeIt(const std::string& what, int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("bench bubble (wine): %-44s median %.3f ms, best %.3f ms, worst %.3f ms (%d runs)\n", what.c_str(),
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
}

void paint(int S) {
  using namespace qm;
  bubbleState& b = bubState();
  bubbleResized(S);
  b.open = true;
  b.anim = 1;
  bubbleLayoutNow();
  b.hover = 5;
  bubblePaint();
  timeIt("whole paint, fan open, hover, label, W " + std::to_string(b.W), 100, [] { bubblePaint(); });
}

}  // namespace

int main() {
  using namespace qm;
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  app().dataDir = fs::join(tmp, "qm-bubblebench");
  app().programDir = app().dataDir;
  (void)fs::makeDirs(app().dataDir);
  (void)fs::writeFile(fs::join(app().dataDir, "icone-flutuante.json"), R"({"CX":960,"CY":540,"Cap":0,"S":58})");
  commonHooks().monitors = monitorList;
  bubbleSync();
  if (!bubbleWindow()) {
    std::printf("bench bubble (wine): no bubble window\n");
    return 0;
  }
  paint(58);
  paint(130);
  bubbleDestroy();

  // Uncached scans of the windows open now (the run script starts room
  // dummies first): a clock that moves 5 s between calls.
  pokerSys uncached = systemPokerSys();
  std::int64_t fake = 0;
  uncached.nowMs = [&fake] { return fake += 5000; };
  pokerDetector scanner(uncached);
  std::printf("bench bubble (wine): rooms found: %zu\n", scanner.pokerOpen().size());
  timeIt("poker scan, uncached", 20, [&] { (void)scanner.pokerOpen(); });

  pokerDetector& d = systemPokerDetector();
  (void)d.pokerOpen();
  timeIt("poker answer, cached", 100, [&] { (void)d.pokerOpen(); });
  const int before = d.windowScans();
  auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    (void)d.pokerOpen();
    Sleep(250);
  }
  std::printf("bench bubble (wine): polling every 250 ms for 10 s: %d scans\n", d.windowScans() - before);
  return 0;
}
