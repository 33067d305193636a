// The host's side of the speech worker, timed: the start until ready, final
// passes and drafts through transcribe, and the bare round trip of a 20 s
// request to a worker that answers at once. Prints figures; never fails.
//
// vozbench WORKER MODEL RUNS AUDIO5 AUDIO20 AUDIO3   (raw float32 audio files)
// vozbench WORKER SCRIPT RUNS --roundtrip            (the fake worker)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs.h"
#include "dictation/cpu.h"
#include "dictation/request.h"
#include "dictation/vozproc.h"
#include "server/download.h"

using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its list by value, so sorting leaves the caller's run order alone. An even count gives the
// upper of the two middle values, with no averaging: four runs yield the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// An unreadable file gives an empty list, just as an empty one does. The division drops trailing
// bytes that don't fill a float, so 10 bytes give 2 samples; the bytes are copied as they lie, in
// the machine's own byte order.
std::vector<float> audio(const std::string& path) {
  auto raw = fs::readFile(path);
  std::vector<float> out;
  if (!raw) return out;
  out.resize(raw->size() / 4);
  std::memcpy(out.data(), raw->data(), out.size() * 4);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::printf("usage: vozbench WORKER MODEL RUNS AUDIO5 AUDIO20 AUDIO3 | WORKER SCRIPT RUNS --roundtrip\n");
    return 0;
  }
  std::string exe = argv[1], model = argv[2];
  // atoi gives 0 for text that isn't a number; raising it to 1 keeps the lists of times non-empty,
  // which the min_element and max_element dereferences below rely on.
  int runs = std::max(1, std::atoi(argv[3]));
  vozWorker w{exe, fs::dirName(exe), sha256File(exe).value_or(""), nullptr};
  std::printf("threads %d (logical processors %u)\n", vozThreads(logicalProcessors()), logicalProcessors());

  if (std::string(argv[4]) == "--roundtrip") {
    auto p = vozProc::start(w, model);
    if (!p) return std::printf("start failed: %s\n", p.error().c_str()), 0;
    // 320000 samples at 16 kHz are the 20 s of the figure's name.
    std::vector<float> samples(320000, 0.01f);
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto r = (*p)->transcribe(samples, "pt", "", false);
      t.push_back(ms(Clock::now() - t0));
      if (!r) return std::printf("exchange failed: %s\n", r.error().c_str()), 0;
    }
    std::printf("roundtrip20s median_ms %.2f min_ms %.2f max_ms %.2f runs %d\n", median(t),
                *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), runs);
    (*p)->kill();
    return 0;
  }

  if (argc < 7) return std::printf("missing audio files\n"), 0;
  std::vector<float> a5 = audio(argv[4]), a20 = audio(argv[5]), a3 = audio(argv[6]);
  std::vector<double> load, f5, f20, f3, d3;
  // Each run starts a worker of its own, so the 5 s pass is the first request that process gets
  // and carries any one-off cost; the later passes meet a worker already used.
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto p = vozProc::start(w, model);
    load.push_back(ms(Clock::now() - t0));
    if (!p) return std::printf("start failed: %s\n", p.error().c_str()), 0;
    struct Pass {
      std::vector<float>* a;
      bool live;
      std::vector<double>* out;
    } passes[] = {{&a5, false, &f5}, {&a20, false, &f20}, {&a3, false, &f3}, {&a3, true, &d3}};
    for (auto& ps : passes) {
      auto t1 = Clock::now();
      auto r = (*p)->transcribe(*ps.a, "pt", "", ps.live);
      // The time of a failed exchange is stored too, but the return below leaves before any median
      // is printed.
      ps.out->push_back(ms(Clock::now() - t1));
      if (!r) return std::printf("exchange failed: %s\n", r.error().c_str()), 0;
    }
    (*p)->kill();
  }
  std::printf("load_ms %.1f\nfinal5s_ms %.1f\nfinal20s_ms %.1f\nfinal3s_ms %.1f\ndraft3s_ms %.1f\n", median(load),
              median(f5), median(f20), median(f3), median(d3));
  std::printf("draft3s/final3s %.3f\n", median(d3) / median(f3));
  return 0;
}
