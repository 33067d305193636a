// The bubble's frame composition and the poker-room classification: median
// and best times of many runs. Prints its figures; never fails the caller.
//   - compose: fan open, a button hovered with its label, at S 58 and S 130
//     (the cached case: images decoded and scaled once before timing);
//   - rooms: one scan's classification of 8 programs x 5 windows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/bubble/bubbleassets.h"
#include "capture/bubble/bubblepaint.h"
#include "capture/rooms/pokerrooms.h"

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

// The bench times the classification alone: no system underneath.
namespace qm {
pokerSys systemPokerSys() { return {}; }
}  // namespace qm

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
void timeIt(const char* what, int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("bench bubble (%s): %-40s median %.3f ms, best %.3f ms (%d runs)\n", QM_BENCH_LABEL, what,
              ms[ms.size() / 2], ms.front(), runs);
}

void compose(int S) {
  using namespace qm;
  bubImages imgs(bubbleAssetBytes);
  bubbleState b;
  bubSetSize(b, S);
  b.CX = 960;
  b.CY = 520;
  monInfo m;
  m.Mon = {0, 0, 1920, 1080};
  m.Work = {0, 0, 1920, 1040};
  m.Primary = true;
  bubbleLayout(b, {m}, bubKeys({}, false));
  b.open = true;
  b.anim = 1;
  b.hover = 4;
  (void)bubCompose(b, false, 0, imgs);  // decode and scale once
  std::string what = "compose, fan open, hover, label, S " + std::to_string(S);
  timeIt(what.c_str(), 200, [&] { (void)bubCompose(b, false, 0, imgs); });
  b.anim = 0.4f;
  b.hover = -1;
  what = "compose, fan opening, S " + std::to_string(S);
  timeIt(what.c_str(), 200, [&] { (void)bubCompose(b, false, 0, imgs); });
}

void rooms() {
  using namespace qm;
  const char* progs[] = {"ggpoker.exe", "chrome.exe", "pokerstars.exe", "ldplayer.exe",
                         "explorer.exe", "code.exe", "natural 8.exe", "winword.exe"};
  std::vector<roomWindow> wins;
  for (std::uint32_t p = 0; p < 8; ++p)
    for (int i = 0; i < 5; ++i) wins.push_back({"PokerStars Lobby table " + std::to_string(i), false, 800, 600, p + 1});
  std::int64_t now = 0;
  pokerSys s;
  s.windows = [&](const std::function<void(const roomWindow&)>& each) {
    for (const roomWindow& w : wins) each(w);
  };
  s.procName = [&](std::uint32_t pid) { return std::string(progs[pid - 1]); };
  s.nowMs = [&] { return now; };
  pokerDetector d(s);
  timeIt("room scan, 8 programs x 5 windows", 200, [&] {
    now += 5000;
    (void)d.pokerOpen();
  });
  timeIt("room answer from the cache", 200, [&] { (void)d.pokerOpen(); });
}

}  // namespace

int main() {
  compose(58);
  compose(130);
  rooms();
  return 0;
}
