/*
 * Turns a sample stream into separate utterances by comparing each frame's energy with a running
 * estimate of the background. Push collects samples and runs whole frames; each one updates the
 * meter and either extends the open segment or looks for a new start. A pause, the length limit or
 * an outside call to close ends the segment and passes it to OnSeg.
 */
#include "dictation/vad.h"

#include <algorithm>
#include <cmath>

namespace qm {

double vozVAD::frameDB(std::span<const float> frame) {
  if (frame.empty()) return -140;
  double sum = 0;
  for (float s : frame) sum += static_cast<double>(s) * static_cast<double>(s);
  double rms = std::sqrt(sum / static_cast<double>(frame.size()));
  // Also keeps log10 away from zero on digital silence.
  if (rms < 1e-7) return -140;
  return 20 * std::log10(rms);
}

void vozVAD::Push(std::span<const float> samples) {
  for (float s : samples) {
    double a = std::fabs(static_cast<double>(s));
    if (a > Peak) Peak = a;
  }
  pend.insert(pend.end(), samples.begin(), samples.end());
  // Each frame leaves pend before its step runs, so a segment handed over
  // from inside the step sees pend as it stands.
  while (pend.size() >= frameSamples) {
    std::vector<float> f(pend.begin(), pend.begin() + frameSamples);
    pend.erase(pend.begin(), pend.begin() + frameSamples);
    frameStep(std::move(f));
  }
}

void vozVAD::frameStep(std::vector<float>&& f) {
  double db = frameDB(f);
  // Maps -60 dB to 0 and -10 dB to 1, then smooths: a -35 dB frame scores 0.5 and lifts a Level of
  // 0 to 0.2.
  Level = 0.6 * Level + 0.4 * std::clamp((db + 60) / 50, 0.0, 1.0);
  // The floor is frozen during speech, so that a long utterance does not raise its own thresholds.
  if (!speaking) {
    // The floor falls quickly to a quieter background and rises slowly.
    if (db < floor) floor = 0.3 * db + 0.7 * floor;
    else floor = 0.005 * db + 0.995 * floor;
    if (floor < floorMin) floor = floorMin;
  }
  // Opening takes 6 dB more than continuing, so a voice near the limit does not flicker. A floor
  // of -40 gives -28 and -34; at -60 or lower the fixed limits -48 and -54 apply.
  double startTh = std::max(floor + 12, -48.0);
  double keepTh = std::max(floor + 6, -54.0);
  if (speaking) {
    seg.insert(seg.end(), f.begin(), f.end());
    if (db > keepTh) {
      quiet = 0;
      ++voiced;
    } else {
      ++quiet;
    }
    if (quiet >= pausaFrames || seg.size() >= maxSegment) close();
    return;
  }
  pre.push_back(std::move(f));
  if (pre.size() > preRollFrames) pre.pop_front();
  if (db > startTh) ++loud;
  else loud = 0;
  if (loud == startFrames) {
    speaking = true;
    quiet = 0;
    voiced = loud;
    ++Utt;
    seg.clear();
    // The three loud frames are already in pre, so up to 12 earlier frames precede them and soft
    // word beginnings are kept.
    for (const auto& p : pre) seg.insert(seg.end(), p.begin(), p.end());
    pre.clear();
  }
}

void vozVAD::close() {
  if (!speaking) return;
  speaking = false;
  loud = 0;
  std::vector<float> samples = std::move(seg);
  seg.clear();
  // Short noises with fewer than 12 voiced frames are dropped here, though Utt has already counted
  // them.
  if (voiced > minVoiced - 1 && OnSeg) OnSeg(std::move(samples));
  voiced = 0;
}

}  // namespace qm
