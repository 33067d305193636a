// Recorder benchmark under Wine: the real ffmpeg's probe until an encoder is
// chosen; the probe's own overhead against seven bare starts of a fake that
// exits at once; and, with the real ffmpeg, the area handed over by the snip
// overlay until ffmpeg runs and the REC label shows, the stop until the label
// is gone, and until the video's queue line after 2 s of recording. Prints
// figures; always exits 0.
//   recbench <real ffmpeg.exe> <fake ffmpeg.exe> <work folder>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder/recorder.h"
#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "capture/recorder/win/recoverlay.h"
#include "capture/recorder/win/recwnd.h"
#include "capture/win/defaultlinks.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/utf.h"

namespace qm {
namespace {

using clk = std::chrono::steady_clock;
double ms(clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void say(const char* what, double v, const char* unit, const char* target) {
  std::printf("bench recorder: %-52s %9.1f %s%s%s\n", what, v, unit, target[0] ? "   target " : "", target);
  std::fflush(stdout);
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

bool fresh(const std::string& data, const std::string& exe) {
  app().dataDir = data;
  (void)fs::makeDirs(ffDir());
  (void)fs::remove(ffEncFile());
  auto bytes = fs::readFile(exe);
  if (!bytes || !fs::writeFile(ffExe(), *bytes)) return false;
  std::lock_guard l(recorder().recMu);
  recorder().recProg = recProgress{};
  recorder().recChosen.reset();
  return true;
}

int run(const std::string& real, const std::string& fake, const std::string& work) {
  app().programDir = fs::join(work, "caderno");
  (void)fs::makeDirs(app().programDir);
  installCaptureLinks();  // the recorder's window work is in place

  // The real probe: seven candidates in order until one encodes.
  if (fresh(fs::join(work, "real"), real)) {
    auto t0 = clk::now();
    recPrepare();
    say("real probe, time to choice", ms(clk::now() - t0) / 1000, "s", "");
    std::printf("bench recorder: chosen: %s %s\n", recStatus().Encoder.c_str(), recStatus().Err.c_str());
  }

  // The probe loop's overhead: every candidate failing at once, against
  // seven bare starts and waits of the same program; alternated, medians.
  if (fresh(fs::join(work, "fake"), fake)) {
    (void)fs::writeFile(fs::join(ffDir(), "ffmpeg.cfg"), "");
    std::vector<double> probes, bares;
    for (int round = 0; round < 7; ++round) {
      {
        std::lock_guard l(recorder().recMu);
        recorder().recProg = recProgress{};
      }
      auto t0 = clk::now();
      recPrepare();
      probes.push_back(ms(clk::now() - t0));
      auto t1 = clk::now();
      for (int i = 0; i < 7; ++i) {
        ProcSpec s;
        s.exe = ffExe();
        s.args = {"-c:v", "x"};
        s.dir = ffDir();
        s.killOnClose = true;
        if (auto p = startProcess(s)) (void)(*p)->wait(std::chrono::seconds(15));
      }
      bares.push_back(ms(clk::now() - t1));
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    say("probe of 7 failing candidates (median of 7)", median(probes), "ms", "");
    say("7 bare starts of the same program (median of 7)", median(bares), "ms", "");
    say("probe overhead (difference of the medians)", median(probes) - median(bares), "ms", "<= 100 ms");
  }

  // A recording with the real ffmpeg, as the snip overlay's release starts it.
  if (!fresh(fs::join(work, "real"), real)) return 0;
  (void)fs::writeFile(ffEncFile(), encoderJson(recEncoders()[5]));
  recPrepare();
  if (!recStatus().Ready) {
    std::printf("bench recorder: not ready: %s\n", recStatus().Err.c_str());
    return 0;
  }
  std::string queue = fs::join(fs::join(app().programDir, "data"), "prints-fila.jsonl");
  (void)fs::remove(queue);
  auto t0 = clk::now();
  recFromSnip(200, 150, 640, 360, false, "", "");
  double started = ms(clk::now() - t0);
  HWND lb = recOverlay()[4];
  double shown = lb && IsWindowVisible(lb) ? ms(clk::now() - t0) : -1;
  say("release to ffmpeg created", started, "ms", "<= 150 ms");
  say("release to label shown", shown, "ms", "<= 200 ms");
  for (auto t = clk::now(); clk::now() - t < std::chrono::seconds(2);) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto s0 = clk::now();
  recHotkey();  // the stop key's action
  double gone = recOverlay()[4] == nullptr ? ms(clk::now() - s0) : -1;
  say("stop key to label gone", gone, "ms", "<= 50 ms");
  while (!fs::exists(queue) && clk::now() - s0 < std::chrono::seconds(20)) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  say("stop key to queue line (2 s recorded)", fs::exists(queue) ? ms(clk::now() - s0) : -1, "ms", "<= 1000 ms");
  return 0;
}

}  // namespace
}  // namespace qm

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 0;
  return qm::run(qm::narrow(argv[1]), qm::narrow(argv[2]), qm::narrow(argv[3]));
}
