// What the dictation's own work costs while the session listens, without the
// speech worker:
//   - the voice-activity detector on a minute of audio pushed in the session's
//     30 ms chunks (the recorded trace looped, and a minute of silence): time
//     per second of audio and the share of one core it takes;
//   - vozLimpa on worker texts of the usual kinds: microseconds per call.
// Prints its figures; never fails the caller.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dictation/cleanup.h"
#include "dictation/prompts.h"
#include "dictation/vad.h"
#include "tests/dictation/wavfile.h"

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void vadFigure(const char* what, const std::vector<float>& clip, double seconds) {
  std::vector<float> audio;
  while (audio.size() < static_cast<size_t>(seconds * 16000)) audio.insert(audio.end(), clip.begin(), clip.end());
  audio.resize(static_cast<size_t>(seconds * 16000));
  qm::vozVAD v;
  size_t segs = 0;
  v.OnSeg = [&](std::vector<float>&&) { ++segs; };
  auto t0 = Clock::now();
  for (size_t at = 0; at < audio.size(); at += 480) {
    size_t n = std::min<size_t>(480, audio.size() - at);
    v.Push(std::span<const float>(audio.data() + at, n));
  }
  double took = ms(Clock::now() - t0);
  std::printf("bench dictation (%s): detector on %.0f s of %s: %.2f ms (%.3f ms per s of audio, %.3f %% of one core), %zu segments\n",
              QM_BENCH_LABEL, seconds, what, took, took / seconds, took / seconds / 10.0, segs);
}
}  // namespace

int main() {
  auto trace = qm::test::readWavMono16(QM_DICTATION_DATA "/vad_trace.wav");
  if (trace.empty()) {
    std::printf("bench dictation: %s/vad_trace.wav not read\n", QM_DICTATION_DATA);
    return 0;
  }
  vadFigure("speech (trace looped)", trace, 60);
  vadFigure("silence", std::vector<float>(16000, 0.0f), 60);

  std::string prompt(qm::vozPrompt("pt"));
  const std::vector<std::string> texts = {
      " Apostei três barris com top pair no board seco e ele pagou até o river.",
      " [Música] ♪♪",
      " Obrigado por assistir!",
      prompt + " (risos) O vilão deu check-raise no flop, 3-bet pré-flop do BTN contra o BB.",
      " Legendas pela comunidade Amara.org",
      " — Ele deu fold. —",
  };
  const int rounds = 2000;
  size_t kept = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& t : texts) kept += qm::vozLimpa(qm::vozSemPrompt(t, prompt)).size();
  double took = ms(Clock::now() - t0);
  std::printf("bench dictation (%s): vozLimpa with the prompt removed: %.2f us per text (%d texts, %zu bytes kept)\n",
              QM_BENCH_LABEL, took * 1000 / (rounds * texts.size()), static_cast<int>(rounds * texts.size()), kept);
  return 0;
}
